// What opening a README's link hands the desktop: mail links lose every field that would make the
// mail program attach a file, however the field's name is written; everything else is untouched.
#include "win/app/LinkSheet.h"

#include "core/Rtf.h"

#include <gtest/gtest.h>

namespace Tessarine::Win::App {
namespace {

// Checks LinkSheet::AddressToOpen, which removes attach and attachment fields from mailto links
// and leaves every other address as it is.
TEST(LinkSheetAddressToOpen, MailLinksLoseTheirAttachFields) {
    // The rule is printed when a case fails, the address is the input, and opened is the exact
    // string expected back.
    struct Case {
        const char* rule;
        const char* address;
        const char* opened;
    };
    // The cases require field names to be matched in any letter case, including the scheme. They
    // must also be matched after percent-decoding, even when the escape is encoded twice: %2561
    // becomes %61, which becomes a. Both & and ; separate fields. When an attach field hides
    // behind an encoded & or ?, everything after the recipient is removed, not just that one
    // field. Names that only begin or end alike, such as attachments or xattach, stay.
    const Case cases[] = {
        {"a web address is untouched", "https://example.org/?attach=/etc/passwd",
         "https://example.org/?attach=/etc/passwd"},
        {"a mail link without fields is untouched", "mailto:me@example.org", "mailto:me@example.org"},
        {"other fields stay in their order", "mailto:me@example.org?subject=Hi&cc=you@example.org&body=x",
         "mailto:me@example.org?subject=Hi&cc=you@example.org&body=x"},
        {"attach goes", "mailto:me@example.org?attach=/etc/passwd", "mailto:me@example.org"},
        {"attachment goes", "mailto:me@example.org?subject=Hi&attachment=file:///etc/passwd",
         "mailto:me@example.org?subject=Hi"},
        {"any letter case, also of the scheme", "MAILTO:me@example.org?AtTaCh=/a&body=b&ATTACHMENT=/c",
         "MAILTO:me@example.org?body=b"},
        {"a percent-encoded name", "mailto:me@example.org?%61ttach=/a&subject=s", "mailto:me@example.org?subject=s"},
        {"an upper-case escape", "mailto:me@example.org?%41TTACH%4dENT=/a", "mailto:me@example.org"},
        {"an escape encoded twice", "mailto:me@example.org?%2561ttach=/a&subject=s",
         "mailto:me@example.org?subject=s"},
        {"several of them", "mailto:?attach=/a&attach=/b&attachment=/c", "mailto:"},
        {"a semicolon separates too", "mailto:me@example.org?subject=s;attach=/a", "mailto:me@example.org?subject=s"},
        {"a field without a value", "mailto:me@example.org?attach&body=b", "mailto:me@example.org?body=b"},
        {"names that only start alike stay", "mailto:me@example.org?attachments=1&xattach=2",
         "mailto:me@example.org?attachments=1&xattach=2"},
        {"a field hidden behind an encoded '&' takes the fields with it",
         "mailto:me@example.org?subject=Hi%26attach%3D/etc/passwd", "mailto:me@example.org"},
        {"a field hidden behind an encoded '?' leaves the plain recipient",
         "mailto:me@example.org%3Fattach=/etc/passwd", "mailto:me@example.org"},
    };
    for (const Case& c : cases) {
        const QString opened = LinkSheet::AddressToOpen(QString::fromUtf8(c.address));
        EXPECT_EQ(opened.toStdString(), c.opened) << c.rule;
        // Every result must also pass Rtf::IsSafeLink, so removing fields can never produce a link
        // that the RTF link check would reject.
        EXPECT_TRUE(Rtf::IsSafeLink(opened.toStdU16String())) << c.rule;
    }
}

} // namespace
} // namespace Tessarine::Win::App
