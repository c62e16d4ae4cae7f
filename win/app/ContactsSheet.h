#pragma once
// The people whose keys the user has named: each with a menu to copy their key or remove them,
// and fields to add someone by name and key line. Contacts change only through the library, which
// saves them and tells the window. The list keeps its height and moves with the wheel, so every
// contact can be reached however many there are. UI thread only.
#include "core/PublicKey.h"
#include "win/app/ScrollList.h"
#include "win/app/Sheet.h"

#include <QRectF>
#include <QString>

#include <map>
#include <optional>
#include <string>

namespace Tessarine::Win::App {

class MainWindow;

class ContactsSheet : public Sheet {
public:
    static constexpr float SheetWidth = 600;
    static constexpr float RowHeight = 30;
    // The box's height with many contacts: seven rows and its margins.
    static constexpr float MaxBoxHeight = 220;

    explicit ContactsSheet(MainWindow& window);

    float Width() const override;
    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    // Enter, Enter in either field, and Add.
    void Enter() override;
    bool Wheel(float dips) override;
    bool SpeaksOfDiskInHand() const override { return false; }

    // The key line typed, trimmed, as a key; none when it is not one.
    std::optional<PublicKey> TypedKey() const;
    // Adds the typed name and key; false when there is nothing to add or the library refused it.
    bool Add();
    // Closes, unless a key was typed that cannot be added yet, or adding it fails.
    void Done();
    // The menu of the contact's More button: Copy Key, Remove.
    void OpenRowMenu(const std::string& name);
    void CopyRowKey(const std::string& name);
    void RemoveRow(const std::string& name);

    // Where the last frame drew each listed contact's More button (DIPs); contacts scrolled out of
    // the box have none.
    const std::map<std::string, QRectF>& MoreButtons() const { return moreButtons; }
    float ListOffset() const { return list.Offset(); }

    Native::TextField& NameField;
    Native::TextField& KeyField;
    std::optional<QString> Notice;
    bool NoticeIsError = false;
    bool ShowNameError = false;

private:
    MainWindow& window;
    ScrollList list;
    std::map<std::string, QRectF> moreButtons;
};

} // namespace Tessarine::Win::App
