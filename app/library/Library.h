#pragma once
// The user's data in memory and in the home folder: the own key pair, the disks standing in the
// caddy in their order, the outbox, the disks at the door and the contacts. Every change to a held
// disk is made on a copy, written to its file, and only then put in the caddy, so a failure at any
// step leaves the caddy and the files as they were. UI thread only; the window reads the lists
// directly and redraws when Changed is raised.

#include "app/library/AppError.h"
#include "app/library/Contacts.h"
#include "app/library/Event.h"
#include "app/library/Home.h"
#include "app/library/IncomingFiles.h"
#include "app/library/LibraryRecords.h"
#include "app/library/TemporaryExport.h"
#include "app/library/Trash.h"
#include "app/library/VerifiedFiles.h"
#include "core/Disk.h"
#include "core/KeyPair.h"
#include "core/PublicKey.h"
#include "core/Stamper.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace Tessarine::Win::App {

class InstanceLock;

// A send stamped and waiting to be finished: the file as it will go, the disk as it stood in the
// caddy when preparing began, and the recipient.
struct PreparedSend {
    Bytes File;
    DiskPtr Kept;
    PublicKey To;
};

// The welcome disk's ingredients that the build decides.
struct WelcomeSettings {
    std::string SenderKey;       // a public key line; empty or unparsable: no help contact is added
    std::string HelpContactName; // the name the sender is added under
    std::string HelpEmail;       // the address the README asks the user to write to

    // The values this program was built with.
    static WelcomeSettings Built();
};

class Library {
public:
    // Above any disk file (a full diskette, its label and a chain of 100,000 hops come to less than
    // 27 MB before compression), and small enough that a stray file costs little to look at.
    static constexpr size_t MaxDiskFileBytes = 64 * 1024 * 1024;
    static constexpr size_t MaxOrderFileBytes = 16 * 1024 * 1024;

    static constexpr std::string_view DiskExtension = ".vimble";
    static constexpr std::string_view LabelExtension = ".label";
    static constexpr std::string_view KeptExtension = ".kept";
    static constexpr std::string_view PictureExtension = ".png";

    // A chain this long takes noticeable time to read and check: a disk file holding one is opened
    // at start only once checked off the UI thread, and the home keeps a record of such files
    // checked in full, so that later starts need not check their signatures again.
    static constexpr uint32_t LongChainHops = 2'000;

    // The welcome disk is made until the first byte of its id, modulo 10, picks the red shell.
    static constexpr int WelcomeShell = 3;
    static constexpr int WelcomeTries = 200;

    using Change = std::function<void(Disk&)>;
    // Makes the outbox picture of a disk: PNG bytes, or null.
    using PictureMakerFunction = std::function<Bytes(const Disk&)>;

    // Loads the key, or makes one and keeps it at once; loads the contacts; creates the disks and
    // outgoing folders; then Reload. Failures here end start-up. Every peer stamps and checks with
    // the default stamp, so only tests pass cheaper parameters, to make and receive disks quickly.
    explicit Library(App::Home home, const StampParams& stamp = StampParams::Default);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    // Stops every preparation still running and waits for its workers to end.
    ~Library();

    const App::Home& Home() const noexcept { return home; }
    const KeyPair& Key() const noexcept { return key; }
    // The caddy, front first. A held disk is never changed in place, so a pointer taken from here
    // stays a valid, unchanging disk even after the caddy changes.
    const std::vector<DiskPtr>& Disks() const noexcept { return disks; }
    // Oldest first.
    const std::vector<OutgoingDisk>& Outgoing() const noexcept { return outgoing; }
    // In order of arrival; in memory only.
    const std::vector<DoorstepDisk>& Doorstep() const noexcept { return doorstep; }
    const App::Contacts& Contacts() const noexcept { return contacts; }
    // What sends are stamped with and what arriving disks' newest stamps are checked against.
    const StampParams& Stamp() const noexcept { return stamp; }

    // Set by the program's entry to the window's portrait renderer; the default makes none.
    PictureMakerFunction PictureMaker = [](const Disk&) { return Bytes(); };
    // Where the file of an outbox disk handed to another program goes when the outbox forgets it
    // (ForgetHandedOver): the user's own Trash unless set otherwise.
    App::Trash UserTrash = App::Trash::OfUser();

    // Raised after any change to the lists, the contacts or the key.
    Event<> Changed;
    // A disk came into the caddy from outside, or an outgoing one was taken back: its file id.
    Event<std::string> Arrived;
    // A received disk forks from a held one.
    Event<ForkedDisk> Forked;

    std::filesystem::path DisksDir() const { return home.AppDir() / "disks"; }
    std::filesystem::path OutgoingDir() const { return home.AppDir() / "outgoing"; }
    std::filesystem::path OrderFile() const { return home.AppDir() / "order"; }
    std::filesystem::path IncomingDir() const { return home.AppDir() / "incoming"; }
    std::filesystem::path DiskFile(std::string_view fileId) const;
    std::filesystem::path LabelFile(std::string_view fileId) const;

    // The file id: 64 lower-case hex digits of the disk's head. It changes with every hop and names
    // the disk's files, the order file's lines and the events.
    static std::string IdHex(const Disk& disk);
    // The disk id: 64 lower-case hex digits of the disk's identity, the same along its whole chain.
    static std::string DiskIdHex(const Disk& disk);

    // The first caddy disk with this file id, or null; its position, or -1.
    DiskPtr Find(std::string_view fileId) const;
    std::ptrdiff_t IndexOf(std::string_view fileId) const;

    // "You" (or "you") for the own key, else the first contact's name holding the key, else the
    // key's short text.
    std::string NameOf(const PublicKey& key, bool lowerCase = false) const;
    bool IsContact(const PublicKey& key) const;
    // The most characters a name given to a contact may have. Longer names already in the contacts
    // file are the user's own data: they still load, and the window shortens them where it shows them.
    static constexpr size_t MaxNameLength = 100;
    // Gives the key this name, dropping any other name it had. Fails with AppError for the own key,
    // for a name holding a control character (the contacts file could not keep it) and for a name
    // longer than MaxNameLength characters.
    void AddContact(const std::string& name, const PublicKey& key);
    // Matched without regard to letter case; an unknown name changes nothing but is no error.
    void RemoveContact(const std::string& name);

    // A new key pair from the secure random source.
    static KeyPair MakeKey();
    // True while the caddy, the outbox and the door are all empty and no disk waits for its check.
    bool IsEmpty() const noexcept;
    // Only while IsEmpty: keeps the key in the home's key place and makes it the library's.
    void UseKey(const KeyPair& newKey);

    // A disk made with the own key and the blank label of the first paper, standing at the front.
    DiskPtr NewDisk();
    // Runs the change on a private copy of the held disk, writes the copy to the disk's file, then
    // puts it in the caddy in the held disk's place. If the change or the write fails, the caddy
    // and the files are as they were and the error goes to the caller.
    void Edit(std::string_view fileId, const Change& change);
    // Signs the label pixels onto the disk with the own key, then writes the editor's sidecar.
    void SaveLabel(std::string_view fileId, std::span<const uint8_t> pixels, std::span<const uint8_t> sidecar);
    // The caddy in the new order, front first. Unless the sequence names every caddy disk exactly
    // once, nothing changes; nor when the order cannot be saved (the write's error passes on).
    void Reorder(const std::vector<std::string>& fileIds);
    // Deletes the disk's file and sidecar and takes it out of the caddy.
    void ThrowAway(std::string_view fileId);

    // Takes in a disk file, a zip holding one or armoured text from outside: the user's own outgoing
    // file is taken back, a disk from a contact is accepted at once, a disk from anyone else waits
    // at the door. A disk at rest or one addressed to another key is refused with AppError.
    void Receive(std::span<const uint8_t> bytes);
    // Receiving in parts, so that what takes time can run off the UI thread: a copy of what the
    // checks need of the library, made on the UI thread, whose checks any thread may run; then
    // the settling of what they found, on the UI thread, with the library as it is by then.
    struct Intake {
        KeyPair Own;
        StampParams Stamp;
        std::vector<PublicKey> Contacts;
        std::vector<Bytes> Outgoing;
        // Where a disk that passes is written ahead of being stored, so that storing a long chain
        // only has to put its file in place; none: nothing is written ahead.
        std::filesystem::path DisksDir;

        // Unwraps the bytes and reads the header; a disk for Own from one of the Contacts, and not
        // one of the Outgoing files, is checked as well. Failures are kept in the result.
        ArrivingFile Examine(std::span<const uint8_t> bytes, std::stop_token cancel = {}) const;
        // The same for bytes held in common: a disk file as it is is shared rather than copied, so
        // that a large one is held once.
        ArrivingFile Examine(const Bytes& bytes, std::stop_token cancel = {}) const;
        // The core's receive with the receiving options, and the received disk's file at rest,
        // staged in DisksDir. Failures are kept in the result, a stop request's among them; one
        // of staging only leaves the file to be written when it is stored.
        CheckedDisk Check(std::span<const uint8_t> file, std::stop_token cancel = {}) const;
    };
    Intake MakeIntake() const;
    // Receive for a file examined elsewhere, deciding with the library as it is now. Gives the
    // file when it is to be accepted but was not checked ahead (its sender has become a contact
    // since): the caller checks it and accepts what was checked. Null otherwise.
    [[nodiscard]] Bytes Receive(const ArrivingFile& arriving);
    // Accept for a disk checked elsewhere: the check's failure, else the settling.
    void Accept(const CheckedDisk& checked);

    // Takes the entry off the door, then accepts its file; when that fails the entry stays gone.
    void AcceptDoorstep(DoorstepDisk entry);
    void RefuseDoorstep(const DoorstepDisk& entry);
    // Receives a disk file addressed to the own key, checking its whole chain and newest stamp, and
    // settles it against the versions held: a longer agreeing history replaces the version it
    // continues, a fork is raised through Forked with nothing stored, anything else is refused.
    // Outbox entries that the disk shows to have travelled on are forgotten whatever follows, except
    // when storing it fails: then they stay.
    void Accept(std::span<const uint8_t> file);
    // Puts a received disk at the front of the caddy, replacing the disk with the given file id
    // and any disk already under its own file id; its sidecar, if one was left, is deleted.
    void Store(DiskPtr disk, const std::optional<std::string>& replaces = std::nullopt);
    // Returns an outbox entry's kept copy to the front of the caddy and forgets the entry. An id
    // not in the outbox does nothing.
    void TakeBack(std::string_view id);
    // Deletes the outbox files of the id and drops its entries; files already gone are no error.
    void ForgetOutgoing(std::string_view id);
    // ForgetOutgoing for this one entry: the entry of its id holding this very file, never a later
    // send of the same disk, which waits under the same id. False, changing nothing, when the
    // outbox holds no such entry.
    bool ForgetOutgoing(const OutgoingDisk& entry);
    // Forgets an entry handed to another program that may not have kept it: one that read it by
    // drag and drop or from the clipboard, which nothing tells apart from one that failed to write
    // it. Its file as sent first goes into UserTrash under SendFileName, dated when it was sent,
    // from where the user can still hand it over; only then is the entry forgotten, as
    // ForgetOutgoing (entry). False, changing nothing, when the outbox holds no such entry. When
    // the Trash does not take the file, IoError says so and the entry stays.
    bool ForgetHandedOver(const OutgoingDisk& entry);

    // Running total of stamping attempts; called on the race's worker threads.
    using SendProgress = std::function<void(uint64_t attempts)>;
    // Checks the disk and the recipient here, then stamps the send on worker threads, one per usable
    // processor, and keeps it as the file id's prepared send. The task fails with AppError when
    // the disk is not in the caddy or the recipient is the own key, with OperationCancelled when
    // cancel is requested or the library is destroyed, else with the core's error. UI thread.
    std::shared_future<void> SendPrepareAsync(std::string_view fileId, const PublicKey& to, bool seal,
                                              SendProgress progress, std::stop_token cancel);

    // The prepared send of a file id, if any. Any thread.
    std::optional<PreparedSend> Prepared(std::string_view fileId) const;
    // Keeps a stamped send for the file id, replacing any earlier one: the last step of preparing.
    // Any thread.
    void KeepPrepared(const std::string& fileId, PreparedSend send);
    // Moves a prepared send into the outbox: its three files are written, then the disk leaves the
    // caddy. Fails with AppError when nothing is prepared for the id, and when the caddy no longer
    // holds the disk as it was stamped (edited, replaced or thrown away meanwhile); nothing is
    // written or deleted then. A failure before the disk's caddy file is deleted removes the outbox
    // files written so far and leaves the disk in the caddy; the prepared send is used up either way.
    OutgoingDisk SendFinish(std::string_view fileId);
    // "vimble-for-" and the recipient's name in lower case, letters and digits only, joined by
    // single dashes, then ".vimble"; at most 255 bytes in all.
    std::string SendFileName(const OutgoingDisk& entry) const;
    // Writes the entry's file under SendFileName into a new private folder "Tessarine-" + 32 hex
    // digits in the temporary folder, for handing to another program; the folder goes with the
    // export, once the hand-over has settled.
    std::shared_ptr<TemporaryExport> ExportTemp(const OutgoingDisk& entry) const;

    // True when, position by position over the shorter list, the hops are the same bytes.
    static bool HistoriesAgree(std::span<const Hop> a, std::span<const Hop> b);
    // The caddy disks with this disk's disk id, in caddy order; how many there are.
    std::vector<DiskPtr> VersionsOf(const Disk& disk) const;
    size_t VersionCount(const Disk& disk) const;

    // Makes the welcome disk, once per home: a red disk with the welcome README at the front, and
    // the welcome sender among the contacts unless it is there already. An empty picture gives the
    // blank white label.
    void EnsureWelcome(std::span<const uint8_t> labelPicture,
                       const WelcomeSettings& settings = WelcomeSettings::Built());
    // The README text of the welcome disk: two paragraphs with an empty line between them.
    static std::u16string WelcomeText(std::string_view helpEmail);

    // Writes the disk at rest to its file in the disks folder, replacing any file of that name.
    void SaveDisk(const Disk& disk) const;
    // Writes the caddy's file ids, front first, to the order file.
    void SaveOrder() const;
    // Removes the temporary files that atomic writes cut short by a crash or a kill left in the
    // home, its app folder and the disks, outgoing and incoming folders. Only the holder of this home's
    // instance lock may do so: no other program can then be writing there. Links are neither
    // followed nor removed; a folder that cannot be cleaned is left as it is.
    // Also the halves of outbox entries that a send or a forget cut short left: a sent file or a
    // picture without its kept copy. A kept copy is never removed: it is the sender's disk. Exports
    // that earlier runs left in the temporary folder go too (TemporaryExport::RemoveLeftovers).
    void RemoveLeftoverTemporaryFiles(const InstanceLock& held) const;
    // Fills the lists from the folders; run once by the constructor. Files that cannot be read or
    // are not what their folder holds are skipped and left where they are. A misnamed file takes
    // its file id's name unless another file has it; then it keeps its own name and is not loaded.
    // A caddy file holding a long chain waits to be checked instead of being opened here, and so
    // does an outbox entry whose kept copy holds one.
    void Reload();

    // What was handed over to be received and is not settled yet: the files earlier runs left, and
    // where the window keeps what it is handed now. Its Keep may be called on any thread.
    IncomingFiles& Incoming() noexcept { return *incoming; }

    // The caddy's long disks found at start and not yet checked.
    const std::vector<WaitingDisk>& Waiting() const noexcept { return waiting; }
    // Opens a waiting disk, checking its chain in full unless the home's record holds its bytes.
    // Any thread; failures are kept in the result.
    static CheckedDisk CheckAtRest(const WaitingDisk& disk, std::stop_token cancel = {});
    // A waiting disk has been checked: it leaves the waiting list and, when the check passed,
    // comes into the caddy where the order file placed it, as though it had been opened at start.
    // One whose file id the caddy already holds, or whose check failed, is left as a file where
    // it is, as loading leaves such files.
    void Admit(const WaitingDisk& disk, const CheckedDisk& checked);

    // The outbox's entries found at start with a long chain in their kept copy and not yet checked.
    const std::vector<WaitingOutgoing>& WaitingOutbox() const noexcept { return waitingOutbox; }
    // Opens the kept copy of a waiting outbox entry, as CheckAtRest opens a waiting disk.
    static CheckedDisk CheckAtRest(const WaitingOutgoing& entry, std::stop_token cancel = {});
    // A waiting outbox entry has been checked: it leaves the waiting list and, when the check
    // passed, joins the outbox in the order of sending, as though it had been read at start. Its
    // files are left where they are when the check failed, when the outbox holds its file id already
    // or when a disk of the caddy or one waiting for its check may be the same.
    void AdmitOutgoing(const WaitingOutgoing& entry, const CheckedDisk& checked);

    // The bytes of a disk at rest, and the disk in them (verified except for stamps, unless the
    // caller knows these very bytes to have been verified so).
    static std::vector<uint8_t> AtRest(const Disk& disk);
    static Disk OpenAtRest(std::span<const uint8_t> file, bool verified = false, std::stop_token cancel = {});

private:
    void RemoveOutboxHalves() const;
    // The outbox files of one entry in the order they are removed: the kept copy first, so that a
    // removal cut short leaves a half that the next start clears rather than a kept copy alone.
    static constexpr std::string_view OutboxRemovalOrder[] = {KeptExtension, DiskExtension, PictureExtension};
    void ReloadCaddy();
    void ReloadOutgoing();
    // The picture of an outbox entry, or null when it has none or it cannot be read.
    Bytes ReadPicture(const std::string& fileId) const;
    // Writes a disk's file at rest; a long chain's file goes into the record of verified files.
    void WriteAtRest(const std::filesystem::path& path, const Disk& disk, std::span<const uint8_t> bytes,
                     const std::optional<Hash>& content = std::nullopt) const;
    // Notes a long chain's file, written from a disk that passed its checks, in the record.
    void NoteVerified(const std::filesystem::path& path, const Disk& disk, const Hash& content) const;
    // Store, forgetting the outbox entries the disk has travelled on once it is on file: until then
    // an entry's kept copy may be the only one the user has.
    void Store(DiskPtr disk, const std::optional<std::string>& replaces, const CheckedDisk* checked,
               std::span<const std::string> travelledOn = {});
    // The line of the order file, as it was at start, that places the disk: the one holding its
    // file id, else its disk id. A waiting disk comes into the caddy, and keeps its line in the
    // order file while it waits, by the lines the others had at start.
    std::optional<size_t> StartLine(const Disk& disk) const;
    // Where an entry with that start line goes in a list whose entries had these start lines:
    // before the first that stood below it. An entry without one goes first, as at start.
    static size_t PlaceByStartLine(const std::vector<std::optional<size_t>>& lines, std::optional<size_t> line);
    std::filesystem::path OutgoingFile(std::string_view id, std::string_view extension) const;
    // Only the newest hop's stamp is checked on arrival: the older ones were checked by each
    // holder in turn, and checking all of them would cost one Argon2id evaluation per hop.
    static VerifyOptions ReceiveOptions(const StampParams& stamp);
    // Gives the folder's file oldStem + the first extension the new stem, and with it the files of
    // the other extensions that exist. Never replaces a file: false, with nothing moved, when the
    // first one's new name is taken; a sidecar whose new name is taken stays where it is.
    static bool RenameWithSidecars(const std::filesystem::path& folder, std::string_view oldStem,
                                   std::string_view newStem, std::initializer_list<std::string_view> extensions);
    // Saves the order, then raises Changed even when saving failed: the caddy has changed either way.
    void OrderChanged();
    static KeyPair LoadOrMakeKey(const App::Home& home);

    App::Home home;
    StampParams stamp;
    KeyPair key;
    std::vector<DiskPtr> disks;
    std::vector<OutgoingDisk> outgoing;
    std::vector<DoorstepDisk> doorstep;
    std::vector<WaitingDisk> waiting;
    std::vector<WaitingOutgoing> waitingOutbox;
    std::unordered_map<std::string, size_t> startLines;
    App::Contacts contacts;
    // Written along with the files it vouches for, also by the operations that only read the lists.
    mutable std::unique_ptr<VerifiedFiles> verified;
    std::unique_ptr<IncomingFiles> incoming;

    // The only state touched off the UI thread: preparing a send ends on a worker thread.
    mutable std::mutex preparedLock;
    std::map<std::string, PreparedSend, std::less<>> prepared;

    // Preparations started and not yet cleared away; UI thread only. Last, so that the threads
    // are stopped and joined before anything they use is destroyed.
    struct Preparation {
        std::shared_ptr<std::atomic<bool>> ended;
        std::jthread thread;
    };
    std::vector<Preparation> preparing;
};

} // namespace Tessarine::Win::App
