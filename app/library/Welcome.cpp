// The welcome disk: the one disk a new user finds in the caddy after the first run, from the
// program's help contact, inviting them to write on it and send it back.

#include "app/library/Library.h"
#include "app/library/Stationery.h"

#include <QString>
#include <algorithm>
#include <optional>
#include <sys/stat.h>

#if !defined(TESSARINE_WELCOME_SENDER_KEY) || !defined(TESSARINE_HELP_CONTACT_NAME) || !defined(TESSARINE_HELP_EMAIL)
#error "The welcome disk's build settings are passed by app/library/CMakeLists.txt."
#endif

namespace Tessarine::Win::App {

WelcomeSettings WelcomeSettings::Built() {
    return {TESSARINE_WELCOME_SENDER_KEY, TESSARINE_HELP_CONTACT_NAME, TESSARINE_HELP_EMAIL};
}

std::u16string Library::WelcomeText(std::string_view helpEmail) {
    QString text = QStringLiteral("Welcome to Tessarine!\r\n\r\n"
                                  "If you need help, just type your question on this disk and send it to ");
    text += QString::fromUtf8(helpEmail.data(), static_cast<qsizetype>(helpEmail.size()));
    text += u'.';
    return text.toStdU16String();
}

void Library::EnsureWelcome(std::span<const uint8_t> labelPicture, const WelcomeSettings& settings) {
    struct stat status {};
    if (::lstat(home.WelcomedFlag().c_str(), &status) == 0)
        return;

    if (std::optional<PublicKey> sender = PublicKey::TryParse(settings.SenderKey);
        sender && *sender != key.Public()) {
        // A user who already has the sender as a contact keeps the name they gave it.
        const App::Contacts current = home.LoadContacts();
        bool known = std::any_of(current.begin(), current.end(),
                                 [&](const auto& entry) { return entry.second == *sender; });
        if (!known)
            AddContact(settings.HelpContactName, *sender);
    }

    std::vector<uint8_t> blank;
    if (labelPicture.empty()) {
        blank = Stationery::BlankLabel(Stationery::Papers[0].Colour);
        labelPicture = blank;
    }
    // The first byte of the disk id picks the shell colour; a fresh genesis is a fresh roll.
    std::optional<Disk> welcome;
    for (int made = 0; made < WelcomeTries; ++made) {
        welcome.emplace(Disk::Create(key, labelPicture));
        if (welcome->Id()[0] % 10 == WelcomeShell)
            break;
    }
    welcome->Volume().SetReadmeText(WelcomeText(settings.HelpEmail));

    SaveDisk(*welcome);
    disks.insert(disks.begin(), std::make_shared<const Disk>(std::move(*welcome)));
    try {
        SaveOrder();
        // Last, so that a failure before it leaves the welcome to be made again.
        home.MarkWelcomed();
    } catch (...) {
        Changed.Raise();
        throw;
    }
    Changed.Raise();
}

} // namespace Tessarine::Win::App
