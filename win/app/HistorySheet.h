#pragma once
// Everyone who has held a disk, maker first, each as a plain sentence: who they got it from, what
// they changed and whom they gave it to. Names are looked up when the sheet is made; rows are
// worded and measured only when they come into view, so a long history costs no more to show
// than a short one.
#include "app/library/LibraryRecords.h"
#include "win/app/ScrollList.h"
#include "win/app/Sheet.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace Tessarine::Win::App {

class MainWindow;

class HistorySheet : public Sheet {
public:
    static constexpr float SheetWidth = 540;

    HistorySheet(MainWindow& window, DiskPtr disk);

    float Width() const override;
    float Draw(Ui::Ui& ui, float x, float y, float width) override;
    void Enter() override;
    bool Wheel(float dips) override;

    // Unix seconds in the local time zone as "d MMM yyyy, HH:mm", months in English.
    static QString DateText(int64_t seconds);

    // The holder's name and the sentence of entry i, as drawn.
    QString NameAt(size_t entry) const;
    QString SentenceAt(size_t entry) const;
    size_t Count() const { return custody.size(); }

    const DiskPtr Disk;

private:
    struct Row {
        QString Name;
        QString Date;
        QString Sentence;
        float SentenceHeight = 0;
    };
    const Row& RowAt(size_t entry, Ui::Ui& ui, float width);

    MainWindow& window;
    std::vector<CustodyEntry> custody;
    int32_t labelSetAt;
    std::vector<std::optional<Row>> rows;
    // Each row's top, then the bottom of the last; rebuilt only when a row is measured.
    std::vector<float> tops;
    bool topsStale = true;
    float measuredWidth = -1;
    float lineHeight = 0;
    ScrollList list;
};

} // namespace Tessarine::Win::App
