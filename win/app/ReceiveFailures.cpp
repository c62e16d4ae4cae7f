/*
 * Builds the text that reports files that could not be received. Each listed failure gets its own
 * paragraph, and paragraphs are separated by a blank line. A file is named by its file name alone
 * unless another listed file has the same name. A closing line counts the failures that were not
 * listed.
 */
#include "win/app/ReceiveFailures.h"

#include "core/Grouped.h"

#include <QStringList>

#include <algorithm>

namespace Tessarine::Win::App::ReceiveFailures {

namespace fs = std::filesystem;

namespace {

QString Text(const fs::path& path) { return QString::fromStdString(path.string()); }

// The name alone, unless another file told has the same name in another folder.
QString Shown(const Failure& failure, std::span<const Failure> listed) {
    // A path with no file name, such as a root, is shown whole.
    const fs::path name = failure.Path.has_filename() ? failure.Path.filename() : failure.Path;
    const bool shared = std::ranges::any_of(listed, [&](const Failure& other) {
        // Another entry for the same path does not count as a clash. For example, /a/x.txt and
        // /b/x.txt are both shown in full.
        return other.Path != failure.Path && other.Path.filename() == name;
    });
    return Text(shared ? failure.Path : name);
}

QString Line(const Failure& failure, std::span<const Failure> listed) {
    if (failure.Path.empty()) {
        return failure.Sentence;
    }
    const QString whole = Text(failure.Path);
    const QString shown = Shown(failure, listed);
    // When the sentence already quotes the full path, that path is shortened in place rather than
    // put in front as a prefix.
    if (failure.Sentence.contains(whole)) {
        return QString(failure.Sentence).replace(whole, shown);
    }
    return shown + u": "_qs + failure.Sentence;
}

} // namespace

QString Told(std::span<const Failure> listed, size_t failed) {
    QStringList lines;
    for (const Failure& failure : listed) {
        lines.push_back(Line(failure, listed));
    }
    // failed counts every failure, listed or not. For example, 3 listed of 4 failed gives the
    // singular line.
    if (failed > listed.size()) {
        const size_t more = failed - listed.size();
        lines.push_back(more == 1 ? u"And 1 more file could not be received."_qs
                                  : QString::fromStdString("And " + Grouped(more) + " more files could not be received."));
    }
    return lines.join(u"\n\n"_qs);
}

} // namespace Tessarine::Win::App::ReceiveFailures
