// TIBvAttachments: the derived names, deletion by path, clearing, cloning, growth.
#include "crashreport/pipeline/Attachments.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

// Joins each item as file>sendAs>zip>field, with items separated by "|". Item returns false past
// the last index, which ends the loop, so an empty list gives "".
std::string Dump(IBvAttachments& attachments) {
    std::string text, file, sendAs, zip, field;
    for (int32_t i = 0; attachments.Item(i, file, sendAs, zip, field); ++i)
        text += (i ? "|" : "") + file + ">" + sendAs + ">" + zip + ">" + field;
    return text;
}

// Adopt takes over the reference FromSettingsText returns. The default empty text gives a list
// with no items.
TBvRef<TIBvAttachments> NewAttachments(const std::string& text = "") {
    return TBvRef<TIBvAttachments>::Adopt(TIBvAttachments::FromSettingsText(text));
}

// The expected entries show how names are derived. sendAs is the part of the file after the last
// "\", "/" or ":". field is sendAs up to its first dot, so "app.log.old" gives "app". A given
// sendAs wins over the file name, and a given field wins over both. A trailing separator or a
// leading dot leaves the derived names empty.
TEST(Attachments, AddDerivesTheMissingNames) {
    struct Case {
        const char *file, *sendAs, *zip, *field;
        const char* entry; // "" when nothing is added
    } cases[] = {
        {"log.txt", "", "", "", "log.txt>log.txt>>log"},
        {"C:\\logs\\app.log.old", "", "", "", "C:\\logs\\app.log.old>app.log.old>>app"},
        {"C:/data/trace", "", "", "", "C:/data/trace>trace>>trace"},
        {"D:notes.txt", "", "", "", "D:notes.txt>notes.txt>>notes"},
        {"C:\\logs\\log.txt", "report.txt", "logs.zip", "",
         "C:\\logs\\log.txt>report.txt>logs.zip>report"},
        {"C:\\logs\\log.txt", "", "", "upload", "C:\\logs\\log.txt>log.txt>>upload"},
        {"C:\\logs\\", "", "", "", "C:\\logs\\>>>"},
        {"x.txt", ".hidden", "", "", "x.txt>.hidden>>"},
        {"", "name.txt", "a.zip", "f", ""},
        {nullptr, nullptr, nullptr, nullptr, ""},
    };
    // Each case starts from a fresh empty list, and SCOPED_TRACE prints the case index when an
    // expectation fails.
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TBvRef<TIBvAttachments> attachments = NewAttachments();
        attachments->Add(cases[i].file, cases[i].sendAs, cases[i].zip, cases[i].field);
        EXPECT_EQ(Dump(*attachments), cases[i].entry);
    }
}

// Reading trims blanks around an entry, skips the empty entry between "||" and derives the missing
// names, which gives 3 items. The text written out then reads back to the same text.
TEST(Attachments, SettingsTextRoundTrip) {
    TBvRef<TIBvAttachments> attachments =
        NewAttachments(" log.txt |C:\\a\\b.dat>b.bin>pack.zip>data||x.txt>>>");
    EXPECT_EQ(attachments->Count(), 3);
    EXPECT_EQ(attachments->SettingsText(),
              "log.txt>log.txt>>log|C:\\a\\b.dat>b.bin>pack.zip>data|x.txt>x.txt>>x");
    TBvRef<TIBvAttachments> again = NewAttachments(attachments->SettingsText());
    EXPECT_EQ(again->SettingsText(), attachments->SettingsText());
}

// Delete compares paths without regard to case and removes every match, so "C:\A.txt" and
// "c:\a.TXT" both go in one call and a second Delete finds nothing.
TEST(Attachments, DeleteByPathIgnoresCaseAndClearEmpties) {
    TBvRef<TIBvAttachments> attachments = NewAttachments("C:\\A.txt|b.txt|c:\\a.TXT");
    EXPECT_TRUE(attachments->Delete("c:\\a.txt"));
    EXPECT_EQ(Dump(*attachments), "b.txt>b.txt>>b");
    EXPECT_FALSE(attachments->Delete("C:\\A.txt"));
    EXPECT_FALSE(attachments->Delete(nullptr));
    attachments->Clear();
    EXPECT_EQ(attachments->Count(), 0);
    // An out-of-range index, negative included, returns false and leaves the output strings as
    // they were.
    std::string file = "untouched", sendAs, zip, field;
    EXPECT_FALSE(attachments->Item(0, file, sendAs, zip, field));
    EXPECT_FALSE(attachments->Item(-1, file, sendAs, zip, field));
    EXPECT_EQ(file, "untouched");
}

// The clone keeps its own texts, so clearing the source afterwards leaves the copy whole.
TEST(Attachments, CloneCopiesEveryText) {
    TBvRef<TIBvAttachments> attachments = NewAttachments("C:\\a\\b.dat>b.bin>pack.zip>data");
    TBvRef<IBvAttachments> copy = TBvRef<IBvAttachments>::Adopt(attachments->Clone());
    attachments->Clear();
    EXPECT_EQ(Dump(*copy), "C:\\a\\b.dat>b.bin>pack.zip>data");
}

// Capacity is 16 after the first Add and grows by half when full. The 17th Add makes it 24 and the
// 25th makes it 36, so 30 items end at 36.
TEST(Attachments, StorageStartsAtSixteenAndGrowsByHalf) {
    TBvRef<TIBvAttachments> attachments = NewAttachments();
    std::vector<size_t> capacities;
    for (int i = 0; i < 30; ++i) {
        // A character in front, not a string: GCC 12 -O3 false -Wrestrict (GCC bug 105329).
        attachments->Add(('f' + std::to_string(i)).c_str(), "", "", "");
        if (capacities.empty() || capacities.back() != attachments->Capacity())
            capacities.push_back(attachments->Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{16, 24, 36}));
}

// Records the settings text at each change it is told about.
class TCountingOwner : public TAttachmentsObserver {
public:
    void AttachmentsChanged(TIBvAttachments& attachments) override {
        texts.push_back(attachments.SettingsText());
    }
    std::vector<std::string> texts;
};

// Only calls that change the list notify the owner. An Add with an empty file, a Delete that finds
// nothing and a Clear of an empty list send nothing, which leaves three notifications. Once the
// owner is set to null, changes are no longer reported.
TEST(Attachments, EveryChangeIsReportedToTheSettingsOwner) {
    TCountingOwner owner;
    TBvRef<TIBvAttachments> attachments = NewAttachments("a.txt");
    attachments->SetSettingsOwner(&owner);
    attachments->Add("", "x", "", ""); // nothing
    attachments->Delete("missing");    // nothing
    attachments->Add("b.txt", "", "", "");
    attachments->Delete("A.TXT");
    attachments->Clear();
    attachments->Clear(); // already empty
    EXPECT_EQ(owner.texts,
              (std::vector<std::string>{"a.txt>a.txt>>a|b.txt>b.txt>>b", "b.txt>b.txt>>b", ""}));
    attachments->SetSettingsOwner(nullptr);
    attachments->Add("c.txt", "", "", "");
    EXPECT_EQ(owner.texts.size(), 3u);
}

} // namespace
} // namespace qv
