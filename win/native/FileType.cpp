/*
 * Writes and removes the per-user freedesktop registration for the program's file type: a
 * shared-mime-info package, an application entry, PNG icons at each size in IconSizes, and a
 * default-handler line in mimeapps.list under the user's XDG data and config folders. Register and
 * Unregister call the file helpers below in a fixed order, then may run the desktop's cache tools.
 * Configuration files are read only when they are regular and bounded, and written through a
 * temporary file renamed over the target. mimeapps.list is edited as a list of lines in which only
 * the type's line in "[Default Applications]" changes. The query functions read the application
 * entry back and undo its two layers of escaping to recover the program it starts.
 */
#include "win/native/FileType.h"

#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace Tessarine::Win::Native {

namespace fs = std::filesystem;

namespace {

// Desktop configuration files are small; anything larger is not one we should rewrite.
constexpr size_t MaxConfigBytes = 1 << 20;
// Caps the size of a decoded icon picture; WriteIcons hands it to Qt in megabytes.
constexpr size_t MaxIconBytes = 16 << 20;
// A cache tool that runs longer than this many milliseconds is killed.
constexpr int ToolTimeoutMs = 30000;
constexpr std::string_view DefaultsGroup = "[Default Applications]";

// Every failed read, write or remove surfaces as a filesystem_error in the generic category,
// carrying the errno value and the path.
[[noreturn]] void ThrowFileError(const char* what, const fs::path& path, int error) {
    throw fs::filesystem_error(what, path, std::error_code(error, std::generic_category()));
}

// The file's text; none when it does not exist. Only a regular file of bounded size is read, so a
// FIFO put in its place cannot hang the program.
std::optional<std::string> ReadConfigFile(const fs::path& path) {
    // O_NONBLOCK keeps open itself from waiting on a FIFO, and fstat below rejects anything that
    // is not a regular file. Only ENOENT means "absent"; every other open failure throws.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        ThrowFileError("Could not read", path, errno);
    }
    struct stat info {};
    std::string text;
    int error = 0;
    if (::fstat(fd, &info) != 0) {
        error = errno;
    } else if (!S_ISREG(info.st_mode) || static_cast<size_t>(info.st_size) > MaxConfigBytes) {
        // For example, a regular file of 2 MiB exceeds 1 << 20 and gives EFBIG, while a FIFO or a
        // folder gives EINVAL.
        error = S_ISREG(info.st_mode) ? EFBIG : EINVAL;
    } else {
        // Reads up to the size fstat reported. A read of 0 bytes ends the loop with no error, and
        // the resize keeps only what arrived, so a file that shrank meanwhile yields its shorter
        // text.
        text.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        while (done < text.size()) {
            ssize_t got = ::read(fd, text.data() + done, text.size() - done);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                error = got < 0 ? errno : 0;
                break;
            }
            done += static_cast<size_t>(got);
        }
        text.resize(done);
    }
    ::close(fd);
    // The descriptor is already closed here, so a throw leaves no descriptor open.
    if (error != 0) {
        ThrowFileError("Could not read", path, error);
    }
    return text;
}

// Replaces the file as a whole (through a symbolic link, its target), so that a crash leaves either
// the old or the new text and never half of one.
void WriteConfigFile(const fs::path& requested, std::string_view bytes, mode_t mode = 0644) {
    // A link is resolved so that the rename replaces the file it points at rather than the link;
    // canonical throws if the link's target does not exist.
    fs::path path = fs::is_symlink(requested) ? fs::canonical(requested) : requested;
    fs::create_directories(path.parent_path());
    fs::path temporary = path;
    // The temporary sits beside the target in the same folder, so the rename stays on one
    // filesystem and swaps the name in one step.
    temporary += ".tmp";
    // O_NOFOLLOW refuses a link planted at the temporary's name, and O_TRUNC discards leftovers of
    // an earlier failed attempt. The mode applies only when the file is created, and it is reduced
    // by the umask.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        ThrowFileError("Could not write", temporary, errno);
    }
    int error = 0;
    while (!bytes.empty() && error == 0) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            // EINTR leaves error at 0 and the loop retries; any other error ends it. A partial
            // write drops only the bytes that were written.
            error = errno == EINTR ? 0 : errno;
            continue;
        }
        bytes.remove_prefix(static_cast<size_t>(written));
    }
    // The data reaches the disk before the rename, so the new name never points at unwritten text.
    if (error == 0 && ::fsync(fd) != 0) {
        error = errno;
    }
    if (::close(fd) != 0 && error == 0) {
        error = errno;
    }
    if (error == 0 && ::rename(temporary.c_str(), path.c_str()) != 0) {
        error = errno;
    }
    // On any failure the temporary is removed and the target keeps its old content.
    if (error != 0) {
        ::unlink(temporary.c_str());
        ThrowFileError("Could not write", path, error);
    }
}

void RemoveFile(const fs::path& file) {
    std::error_code error;
    // fs::remove returns false without an error when the file is already absent, so removing a
    // missing file passes quietly.
    if (!fs::remove(file, error) && error) {
        ThrowFileError("Could not remove", file, error.value());
    }
}

// Removes each folder above the file that is left empty, up to the stop folder.
void RemoveEmptyFolders(const fs::path& file, const fs::path& stopFolder) {
    fs::path stop = stopFolder.lexically_normal();
    // For example, "/data/" normalises to a path with an empty filename, and its parent "/data" is
    // what the loop's folders compare against.
    if (!stop.has_filename()) {
        stop = stop.parent_path(); // "/data/" and "/data" are one folder
    }
    // Walks upward from the file's folder. For the file /d/icons/hicolor/48x48/apps/t.png with
    // stop /d, it tries apps, 48x48, hicolor and icons. The has_relative_path test ends the walk
    // at the root when the file lies outside the stop folder.
    for (fs::path folder = file.parent_path().lexically_normal(); folder != stop && folder.has_relative_path();
         folder = folder.parent_path()) {
        // rmdir fails on a folder that still holds anything, so the walk ends at the first folder
        // still in use.
        if (::rmdir(folder.c_str()) != 0) {
            break; // not empty, or not ours to judge
        }
    }
}

// Only the backslash and control characters are escaped. Spaces stay literal, and
// UnescapeDesktopString also accepts them written as \s.
std::string EscapeDesktopString(std::string_view text) {
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '\n': escaped += "\\n"; break;
        case '\t': escaped += "\\t"; break;
        case '\r': escaped += "\\r"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

std::string UnescapeDesktopString(std::string_view text) {
    std::string plain;
    for (size_t i = 0; i < text.size(); ++i) {
        // A backslash that ends the text is kept as it is.
        if (text[i] != '\\' || i + 1 == text.size()) {
            plain += text[i];
            continue;
        }
        switch (text[++i]) {
        case 's': plain += ' '; break;
        case 'n': plain += '\n'; break;
        case 't': plain += '\t'; break;
        case 'r': plain += '\r'; break;
        case '\\': plain += '\\'; break;
        // An unknown escape keeps both characters, so "\;" stays "\;".
        default: plain += '\\'; plain += text[i];
        }
    }
    return plain;
}

std::string_view Trim(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    // For example, " a b\r" gives "a b"; text made only of spaces, tabs and carriage returns gives
    // an empty view.
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// "a\nb\n" gives {"a", "b"}, and "a\n\nb" keeps its empty middle line. JoinLines ends every line
// with '\n', so text that lacked a final newline gains one when it is written back.
std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& line : lines) {
        text += line;
        text += '\n';
    }
    return text;
}

bool IsGroupHeader(std::string_view line) { return Trim(line).starts_with('['); }

// The key of a "key=value" line, none for blank lines, comments and headers.
std::optional<std::string_view> KeyOf(std::string_view line) {
    // A non-blank line without '=' takes its whole trimmed text as its key, because find returns
    // npos and substr then keeps everything.
    if (Trim(line).empty() || Trim(line).starts_with('#') || IsGroupHeader(line)) {
        return std::nullopt;
    }
    return Trim(line.substr(0, line.find('=')));
}

std::string_view ValueOf(std::string_view line) {
    size_t equals = line.find('=');
    // A line without '=' has an empty value.
    return equals == std::string_view::npos ? std::string_view{} : Trim(line.substr(equals + 1));
}

// The value of a key in one group of a desktop-entry-style file; none when it is not there.
std::optional<std::string> FindValue(std::string_view text, std::string_view group, std::string_view key) {
    bool inGroup = false;
    for (const auto& line : SplitLines(text)) {
        if (IsGroupHeader(line)) {
            // Each header switches the state, so a key matches only inside the named group,
            // compared exactly after trimming. The first match wins.
            inGroup = Trim(line) == group;
        } else if (inGroup && KeyOf(line) == key) {
            return std::string(ValueOf(line));
        }
    }
    return std::nullopt;
}

// The package recognises the type by the magic string at offset 0 with priority 50, and by the
// *.vimble file-name pattern.
std::string MimePackage() {
    return std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type=")") + FileType::MimeType + R"(">
    <comment>)" + FileType::TypeName + R"(</comment>
    <magic priority="50">
      <match type="string" offset="0" value="\x89VMB\r\n\x1a\n"/>
    </magic>
    <glob pattern="*.vimble"/>
  </mime-type>
</mime-info>
)";
}

std::string DesktopEntry(const fs::path& exe, bool withIcon) {
    std::string entry = "[Desktop Entry]\n"
                        "Type=Application\n"
                        "Name=Tessarine\n"
                        "Comment=Messages on vimble disks\n";
    // The program path is quoted for Exec first, and the whole value is then escaped for the file.
    // RegisteredExe undoes these in the reverse order. %f passes one opened file.
    entry += "Exec=" + EscapeDesktopString(FileType::QuoteExecArgument(exe.native()) + " %f") + "\n";
    if (exe.has_parent_path()) {
        entry += "Path=" + EscapeDesktopString(exe.parent_path().native()) + "\n";
    }
    if (withIcon) {
        entry += std::string("Icon=") + FileType::IconName + "\n";
    }
    entry += std::string("Terminal=false\n"
                         "Categories=Network;Email;\n"
                         "MimeType=") +
             FileType::MimeType + ";\n";
    return entry;
}

// Each size gives two paths, the application icon first and then the type icon. WriteIcons relies
// on this order to map index i to IconSizes[i / 2]; with sizes 48 and 256 there are four paths.
std::vector<fs::path> IconPaths(const DesktopPlaces& places) {
    std::vector<fs::path> paths;
    for (int size : FileType::IconSizes) {
        auto folder = places.dataHome / "icons" / "hicolor" / (std::to_string(size) + "x" + std::to_string(size));
        paths.push_back(folder / "apps" / (std::string(FileType::IconName) + ".png"));
        paths.push_back(folder / "mimetypes" / (std::string(FileType::MimeIconName) + ".png"));
    }
    return paths;
}

// Writes the picture at every size the icon theme is given, as the application's and the type's icon.
void WriteIcons(const fs::path& iconFile, const DesktopPlaces& places) {
    QImageReader reader(QString::fromStdString(iconFile.string()));
    // Qt takes the limit in megabytes: (16 << 20) >> 20 is 16.
    reader.setAllocationLimit(MaxIconBytes >> 20);
    QImage picture = reader.read();
    if (picture.isNull()) {
        ThrowFileError("Could not read the icon", iconFile, EINVAL);
    }
    auto paths = IconPaths(places);
    for (size_t i = 0; i < paths.size(); ++i) {
        int size = FileType::IconSizes[i / 2];
        // The aspect ratio is kept, so at size 48 a 2:1 picture becomes 48 by 24.
        QImage scaled = picture.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        fs::create_directories(paths[i].parent_path());
        if (!scaled.save(QString::fromStdString(paths[i].string()), "PNG")) {
            ThrowFileError("Could not write", paths[i], EIO);
        }
    }
}

// Makes Tessarine the type's default handler in mimeapps.list, keeping every other line as it was.
void SetDefaultHandler(const DesktopPlaces& places) {
    auto path = FileType::MimeAppsPath(places);
    // A missing mimeapps.list counts as empty text.
    auto lines = SplitLines(ReadConfigFile(path).value_or(""));
    std::string entry = std::string(FileType::MimeType) + "=" + FileType::DesktopId;
    auto header = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return Trim(l) == DefaultsGroup; });
    // Without the group, the header and the entry are appended at the end of the file.
    if (header == lines.end()) {
        lines.emplace_back(DefaultsGroup);
        lines.push_back(entry);
    } else {
        auto end = std::find_if(header + 1, lines.end(), [](const auto& l) { return IsGroupHeader(l); });
        // Only the first line for the type inside the group is replaced, and with a value naming
        // Tessarine alone, so other programs listed there drop out. Without such a line, the entry
        // goes directly under the header.
        auto existing = std::find_if(header + 1, end, [](const auto& l) { return KeyOf(l) == FileType::MimeType; });
        if (existing != end) {
            *existing = entry;
        } else {
            lines.insert(header + 1, entry);
        }
    }
    WriteConfigFile(path, JoinLines(lines));
}

// Takes Tessarine out of the type's defaults; other programs named there stay, in their order.
void RemoveDefaultHandler(const DesktopPlaces& places) {
    auto path = FileType::MimeAppsPath(places);
    // The file is left untouched when it, the group, the type's line or Tessarine's id is missing.
    auto text = ReadConfigFile(path);
    if (!text) {
        return;
    }
    auto lines = SplitLines(*text);
    auto header = std::find_if(lines.begin(), lines.end(), [](const auto& l) { return Trim(l) == DefaultsGroup; });
    if (header == lines.end()) {
        return;
    }
    auto end = std::find_if(header + 1, lines.end(), [](const auto& l) { return IsGroupHeader(l); });
    auto line = std::find_if(header + 1, end, [](const auto& l) { return KeyOf(l) == FileType::MimeType; });
    if (line == end) {
        return;
    }
    std::string others;
    std::string_view list = ValueOf(*line);
    bool ours = false;
    while (!list.empty()) {
        // Splits the semicolon list. For example, "a.desktop;tessarine.desktop;;b.desktop" gives
        // others "a.desktop;b.desktop;" and sets ours; empty items are dropped.
        size_t end = std::min(list.find(';'), list.size());
        auto id = Trim(list.substr(0, end));
        list.remove_prefix(std::min(end + 1, list.size()));
        if (id == FileType::DesktopId) {
            ours = true;
        } else if (!id.empty()) {
            others += std::string(id) + ";";
        }
    }
    if (!ours) {
        return;
    }
    if (!others.empty()) {
        *line = std::string(FileType::MimeType) + "=" + others;
    } else {
        // The line is erased. When the group then holds only blank lines, its header and those
        // blank lines go as well.
        line = lines.erase(line);
        end = std::find_if(header + 1, lines.end(), [](const auto& l) { return IsGroupHeader(l); });
        if (std::all_of(header + 1, end, [](const auto& l) { return Trim(l).empty(); })) {
            lines.erase(header, end);
        }
    }
    // A file left with only blank lines is deleted, together with any folders that become empty,
    // up to configHome.
    if (std::all_of(lines.begin(), lines.end(), [](const auto& l) { return Trim(l).empty(); })) {
        RemoveFile(path);
        RemoveEmptyFolders(path, places.configHome);
    } else {
        WriteConfigFile(path, JoinLines(lines));
    }
}

// Does nothing when the tool is not on PATH or the folder does not exist. Output is discarded, and
// the exit status is not looked at.
void RunTool(const char* tool, const fs::path& folder) {
    QString program = QStandardPaths::findExecutable(QString::fromLatin1(tool));
    if (program.isEmpty() || !fs::is_directory(folder)) {
        return;
    }
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, {QString::fromStdString(folder.string())});
    // A tool that fails to start is simply passed over. One that outlives the timeout is killed,
    // then waited for.
    if (process.waitForStarted() && !process.waitForFinished(ToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
    }
}

void UpdateDatabases(const DesktopPlaces& places) {
    if (places.updateDatabases) {
        RunTool("update-mime-database", places.dataHome / "mime");
        RunTool("update-desktop-database", places.dataHome / "applications");
    }
}

fs::path XdgFolder(const char* variable, const fs::path& home, const char* fallback) {
    // The base-directory rules ignore a relative value.
    const char* value = std::getenv(variable);
    // An empty or relative value falls back to home joined with the given folder.
    if (value != nullptr && value[0] == '/') {
        return value;
    }
    return home / fallback;
}

} // namespace

DesktopPlaces DesktopPlaces::OfProcess() {
    fs::path home;
    // A non-empty HOME wins; the password database is asked only without it.
    if (const char* value = std::getenv("HOME"); value != nullptr && value[0] != '\0') {
        home = value;
    } else if (const passwd* user = ::getpwuid(::getuid()); user != nullptr && user->pw_dir != nullptr) {
        home = user->pw_dir;
    }
    DesktopPlaces places;
    places.dataHome = XdgFolder("XDG_DATA_HOME", home, ".local/share");
    places.configHome = XdgFolder("XDG_CONFIG_HOME", home, ".config");
    std::error_code error;
    // When the link cannot be read, exe stays none, and Register then refuses to write anything.
    auto exe = fs::read_symlink("/proc/self/exe", error);
    if (!error && exe.is_absolute()) {
        places.exe = exe;
    }
    return places;
}

fs::path FileType::ShortcutPath(const DesktopPlaces& places) { return places.dataHome / "applications" / DesktopId; }

fs::path FileType::MimePackagePath(const DesktopPlaces& places) {
    return places.dataHome / "mime" / "packages" / "tessarine.xml";
}

fs::path FileType::MimeAppsPath(const DesktopPlaces& places) { return places.configHome / "mimeapps.list"; }

std::string FileType::QuoteExecArgument(std::string_view argument) {
    std::string quoted = "\"";
    for (char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
        if (c == '%') {
            quoted += '%'; // a lone percent sign would start a field code
        }
    }
    return quoted + "\"";
}

// Reverses QuoteExecArgument: a backslash takes the next character literally, "%%" becomes "%",
// and the first unescaped quote ends the argument. "\"/a b/t\" %f" gives "/a b/t"; an empty or
// unclosed argument gives none.
std::optional<std::string> FileType::FirstQuotedExecArgument(std::string_view execValue) {
    if (!execValue.starts_with('"')) {
        return std::nullopt;
    }
    std::string argument;
    for (size_t i = 1; i < execValue.size(); ++i) {
        char c = execValue[i];
        if (c == '\\' && i + 1 < execValue.size()) {
            argument += execValue[++i];
        } else if (c == '%' && i + 1 < execValue.size() && execValue[i + 1] == '%') {
            argument += execValue[++i];
        } else if (c == '"') {
            return argument.empty() ? std::nullopt : std::optional(argument);
        } else {
            argument += c;
        }
    }
    return std::nullopt; // no closing quote
}

void FileType::Register(const std::optional<fs::path>& iconFile, const DesktopPlaces& places) {
    // Checked first, so nothing is written when the program's path is unknown.
    if (!places.exe) {
        throw std::logic_error("The program's own path is unknown.");
    }
    WriteConfigFile(MimePackagePath(places), MimePackage());
    if (iconFile) {
        WriteIcons(*iconFile, places);
    }
    // The entry names an icon only when a picture was given, and it is written after the icons.
    WriteConfigFile(ShortcutPath(places), DesktopEntry(*places.exe, iconFile.has_value()));
    SetDefaultHandler(places);
    UpdateDatabases(places);
}

void FileType::Unregister(const fs::path& iconFolder, const DesktopPlaces& places) {
    // Every path Register may write is listed. RemoveFile ignores missing ones, so calling this
    // with nothing registered changes nothing.
    std::vector<fs::path> written = {ShortcutPath(places), MimePackagePath(places)};
    for (const auto& icon : IconPaths(places)) {
        written.push_back(icon);
    }
    for (const auto& file : written) {
        RemoveFile(file);
    }
    RemoveDefaultHandler(places);
    // symlink_status does not follow links, so remove_all runs only on a real folder; a link at
    // that name is left in place.
    if (!iconFolder.empty() && fs::is_directory(fs::symlink_status(iconFolder))) {
        fs::remove_all(iconFolder);
    }
    // The MIME database is rebuilt while its packages folder still stands; a missing one would
    // leave the old database, which still knows the type.
    UpdateDatabases(places);
    // Folders emptied by the removals are pruned only after the update, up to dataHome.
    for (const auto& file : written) {
        RemoveEmptyFolders(file, places.dataHome);
    }
}

// Only the entry's presence as a regular file is checked, not its content.
bool FileType::IsRegistered(const DesktopPlaces& places) { return fs::is_regular_file(ShortcutPath(places)); }

std::optional<fs::path> FileType::RegisteredExe(const DesktopPlaces& places) {
    auto text = ReadConfigFile(ShortcutPath(places));
    if (!text) {
        return std::nullopt;
    }
    auto exec = FindValue(*text, "[Desktop Entry]", "Exec");
    if (!exec) {
        return std::nullopt;
    }
    // Undoes the file's escaping before the Exec quoting, the reverse of DesktopEntry's order.
    auto exe = FirstQuotedExecArgument(UnescapeDesktopString(*exec));
    return exe ? std::optional<fs::path>(*exe) : std::nullopt;
}

bool FileType::IsRegisteredHere(const DesktopPlaces& places) {
    // File names are case-sensitive here, so the program must match exactly.
    return places.exe && fs::is_regular_file(MimePackagePath(places)) && RegisteredExe(places) == places.exe;
}

bool FileType::IsPackaged() {
    auto set = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value != nullptr && value[0] != '\0';
    };
    // A non-empty FLATPAK_ID or SNAP variable, or an existing /.flatpak-info file, counts as
    // packaged.
    return set("FLATPAK_ID") || set("SNAP") || fs::exists("/.flatpak-info");
}

} // namespace Tessarine::Win::Native
