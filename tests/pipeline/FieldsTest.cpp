// TIBvFields: the rules of the name/content list, its insertion index, its owners and lock.
#include "crashreport/pipeline/Fields.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace qv {
namespace {

// Renders the list as name=content items joined by '|', followed by " @" and the insertion index,
// the form the expected strings use.
std::string Dump(TIBvFields& fields) {
    std::string text;
    for (int32_t i = 0; i < fields.ItemCount(); ++i) {
        if (i) text += '|';
        text += fields.ItemName(i) + "=" + fields.ContentAt(i);
    }
    return text + " @" + std::to_string(fields.InsertIndex());
}

// Builds a list from AddFields-form text ('|'-separated name=content items); such a list already
// accepts data.
TBvRef<TIBvFields> NewFields(const std::string& text = "") {
    return TBvRef<TIBvFields>::Adopt(TIBvFields::FromSettingsText(text));
}

// Counts changes and brackets, and checks that every change happens inside a bracket.
class TRecordingOwner : public TFieldsObserver {
public:
    // depth counts open brackets, so FieldsChanged can check it is called inside one.
    void BeginUpdate() override { ++depth, ++begins; }
    void EndUpdate() override { --depth; }
    void FieldsChanged(TIBvFields&) override {
        ++changes;
        EXPECT_GT(depth, 0);
    }
    int depth = 0, begins = 0, changes = 0;
};

// Names match case-insensitively, and a write keeps the name as written ("A" replaces "a").
// Content is trimmed; whitespace-only content deletes the item, and empty content for a missing
// name adds nothing.
TEST(Fields, Operations) {
    using Op = std::function<void(TIBvFields&)>;
    struct Case {
        const char* start; // AddFields form
        // A new name goes in at the insertion index, which then advances (2 becomes 3, 7 becomes 8
        // past the end). Deleting an item before the index lowers it; deleting at or after it
        // leaves it alone.
        int32_t insertIndex;
        Op op;
        // Insert clamps out-of-range positions. An existing name moves: with a|b|c, Insert(2, "a")
        // removes a and inserts before the item that was at 2, giving b|a|c. Empty content deletes
        // the item instead.
        const char* after;
    } cases[] = {
        {"", 0, [](TIBvFields& f) { f.SetContent("a", " 1 "); }, "a=1 @0"},
        {"a=1", 0, [](TIBvFields& f) { f.SetContent("b", "2"); }, "a=1|b=2 @0"},
        {"a=1|b=2", 0, [](TIBvFields& f) { f.SetContent("A", "1"); }, "A=1|b=2 @0"},
        {"a=1|b=2", 0, [](TIBvFields& f) { f.SetContent("B", "3"); }, "a=1|B=3 @0"},
        {"a=1|b=2", 0, [](TIBvFields& f) { f.SetContent("a", " \t\r\n "); }, "b=2 @0"},
        {"a=1|b=2", 0, [](TIBvFields& f) { f.SetContent("c", ""); }, "a=1|b=2 @0"},
        {"a=1|b=2|crc=x", 2, [](TIBvFields& f) { f.SetContent("n", "new"); },
         "a=1|b=2|n=new|crc=x @3"},
        {"a=1|b=2|crc=x", 2, [](TIBvFields& f) { f.Add("n", "new"); }, "a=1|b=2|n=new|crc=x @3"},
        {"a=1|crc=x", 1,
         [](TIBvFields& f) {
             // Each Add lands at the current index and moves it on, so m and n stay in order
             // before crc.
             f.Add("m", "1");
             f.Add("n", "2");
         },
         "a=1|m=1|n=2|crc=x @3"},
        {"a=1|b=2", 7, [](TIBvFields& f) { f.SetContent("n", "new"); }, "a=1|b=2|n=new @8"},
        {"a=1|b=2|crc=x", 2, [](TIBvFields& f) { f.DeleteAt(0); }, "b=2|crc=x @1"},
        {"a=1|b=2|crc=x", 2, [](TIBvFields& f) { f.Delete("CRC"); }, "a=1|b=2 @2"},
        {"a=1|b=2|crc=x", 2, [](TIBvFields& f) { f.Insert(0, "z", "9"); }, "z=9|a=1|b=2|crc=x @3"},
        {"a=1|b=2|crc=x", 2, [](TIBvFields& f) { f.Insert(3, "z", "9"); }, "a=1|b=2|crc=x|z=9 @2"},
        {"a=1|b=2", 0, [](TIBvFields& f) { f.Insert(-5, "z", "9"); }, "z=9|a=1|b=2 @0"},
        {"a=1|b=2", 0, [](TIBvFields& f) { f.Insert(99, "z", "9"); }, "a=1|b=2|z=9 @0"},
        {"a=1|b=2|c=3", 0, [](TIBvFields& f) { f.Insert(0, "C", "3"); }, "C=3|a=1|b=2 @0"},
        {"a=1|b=2|c=3", 0, [](TIBvFields& f) { f.Insert(3, "a", "1"); }, "b=2|c=3|a=1 @0"},
        {"a=1|b=2|c=3", 0, [](TIBvFields& f) { f.Insert(2, "a", "5"); }, "b=2|a=5|c=3 @0"},
        {"a=1|b=2|c=3", 0, [](TIBvFields& f) { f.Insert(1, "b", "7"); }, "a=1|b=7|c=3 @0"},
        {"a=1|b=2|c=3", 0, [](TIBvFields& f) { f.Insert(0, "b", ""); }, "a=1|c=3 @0"},
        {"a=1|b=2|crc=x", 2, [](TIBvFields& f) { f.Insert(3, "a", "1"); }, "b=2|crc=x|a=1 @1"},
        {"a=1|b=2", 0, [](TIBvFields& f) { f.RenameItem(1, "beta"); }, "a=1|beta=2 @0"},
        {"a=1|b=2", 0, [](TIBvFields& f) { EXPECT_FALSE(f.RenameItem(2, "x")); }, "a=1|b=2 @0"},
        {"a=1|b=2", 0, [](TIBvFields& f) { EXPECT_FALSE(f.DeleteAt(-1)); }, "a=1|b=2 @0"},
        {"a=1|b=2", 0, [](TIBvFields& f) { EXPECT_FALSE(f.Delete("c")); }, "a=1|b=2 @0"},
        {"a=1|b=2", 0, [](TIBvFields& f) { f.SetInsertIndex(-3); }, "a=1|b=2 @0"},
        // From the settings text: contents trimmed, items without "=" or content skipped.
        {" x = 1 |y|z=|=5|w=a=b", 0, [](TIBvFields&) {}, "x=1|=5|w=a=b @0"},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        TBvRef<TIBvFields> fields = NewFields(cases[i].start);
        // The index is set after the list is built, so each case starts from exactly the given
        // index.
        fields->SetInsertIndex(cases[i].insertIndex);
        cases[i].op(*fields);
        EXPECT_EQ(Dump(*fields), cases[i].after);
    }
}

// Lookups ignore case, and out-of-range or missing entries give -1 or an empty string. A null name
// finds nothing, but as a write it counts as the empty name.
TEST(Fields, LookupsCanNeverFail) {
    TBvRef<TIBvFields> fields = NewFields("Name=1|other=2");
    EXPECT_EQ(fields->IndexOf("name"), 0);
    EXPECT_EQ(fields->IndexOf("OTHER"), 1);
    EXPECT_EQ(fields->IndexOf("missing"), -1);
    EXPECT_EQ(fields->IndexOf(nullptr), -1);
    EXPECT_EQ(fields->Content("NAME"), "1");
    EXPECT_EQ(fields->Content("missing"), "");
    EXPECT_EQ(fields->ItemName(-1), "");
    EXPECT_EQ(fields->ItemName(2), "");
    EXPECT_EQ(fields->ContentAt(2), "");
    fields->SetContent(nullptr, "x"); // the empty name is a name like any other
    EXPECT_EQ(fields->Content(""), "x");
}

// A default-constructed list drops every write until AcceptData; afterwards the same SetContent
// stores the item.
TEST(Fields, NothingIsTakenBeforeTheListAcceptsData) {
    auto* raw = new TIBvFields;
    TBvRef<TIBvFields> fields = TBvRef<TIBvFields>::Adopt(raw);
    EXPECT_FALSE(fields->AcceptsData());
    fields->SetContent("a", "1");
    fields->Add("b", "2");
    fields->Insert(0, "c", "3");
    EXPECT_EQ(fields->ItemCount(), 0);
    fields->AcceptData();
    fields->SetContent("a", "1");
    EXPECT_EQ(Dump(*fields), "a=1 @0");
}

// Capacity starts at 16 and grows by half each time: 16, 24, 36, 54, so forty items pass through
// four sizes.
TEST(Fields, StorageStartsAtSixteenAndGrowsByHalf) {
    TBvRef<TIBvFields> fields = NewFields();
    std::vector<size_t> capacities;
    for (int i = 0; i < 40; ++i) {
        // A character in front, not a string: GCC 12 -O3 false -Wrestrict (GCC bug 105329).
        fields->SetContent(('n' + std::to_string(i)).c_str(), "c");
        if (capacities.empty() || capacities.back() != fields->Capacity())
            capacities.push_back(fields->Capacity());
    }
    EXPECT_EQ(capacities, (std::vector<size_t>{16, 24, 36, 54}));
}

// The clone copies the items and the insertion index (1), and accepts data on its own, so changes
// on either side stay local.
TEST(Fields, CloneIsIndependent) {
    TBvRef<TIBvFields> fields = NewFields("a=1|b=2");
    fields->SetInsertIndex(1);
    TBvRef<IBvFields> copy = TBvRef<IBvFields>::Adopt(fields->Clone());
    fields->SetContent("a", "changed");
    EXPECT_EQ(copy->Content("a"), "1");
    // x lands at the copied index 1, between a and b.
    copy->SetContent("x", "9"); // accepts data, goes to the copied insertion index
    EXPECT_EQ(copy->ItemName(1), "x");
    EXPECT_EQ(fields->ItemCount(), 2);
}

// Five operations run with the owner attached, each bracketed by Begin/EndUpdate. Only the two
// that really change the list call FieldsChanged, and detaching the owner stops the calls.
TEST(Fields, ExceptionOwnerBracketsEveryOperationAndHearsOnlyChanges) {
    TRecordingOwner owner;
    TBvRef<TIBvFields> fields = NewFields("a=1");
    fields->SetExceptionOwner(&owner);
    fields->SetContent("a", "1");  // no change
    fields->SetContent("a", " 1"); // trimmed: no change
    fields->Insert(0, "a", "1");   // same place, same content
    EXPECT_EQ(owner.changes, 0);
    fields->SetContent("b", "2");
    fields->Delete("a");
    EXPECT_EQ(owner.changes, 2);
    EXPECT_EQ(owner.depth, 0);
    EXPECT_GE(owner.begins, 5);
    fields->SetExceptionOwner(nullptr);
    fields->SetContent("c", "3");
    EXPECT_EQ(owner.changes, 2);
}

// Each of four threads adds 200 names and deletes the 100 odd ones, so 4 × 100 = 400 must remain
// if no change is lost.
TEST(Fields, ConcurrentChangesAreNotLost) {
    TBvRef<TIBvFields> fields = NewFields();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&fields, t] {
            for (int i = 0; i < 200; ++i) {
                const std::string name = std::to_string(t) + "-" + std::to_string(i);
                fields->SetContent(name.c_str(), "x");
                if (i % 2) fields->Delete(name.c_str());
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(fields->ItemCount(), 400);
}

TEST(Fields, QueryInterface) {
    TBvRef<TIBvFields> fields = NewFields();
    void* object = nullptr;
    ASSERT_EQ(fields->QueryInterface(kIidBvFieldsEx, &object), kBvOk);
    static_cast<IBvFieldsEx*>(object)->SetInsertIndex(4);
    static_cast<IBvFieldsEx*>(object)->Release();
    EXPECT_EQ(fields->InsertIndex(), 4);
    ASSERT_EQ(static_cast<IBvFields*>(fields.Get())->QueryInterface(kIidBvFields, &object), kBvOk);
    EXPECT_EQ(object, static_cast<IBvFields*>(fields.Get()));
    static_cast<IBvFields*>(object)->Release();
    const TBvGuid other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    // An unknown id returns kBvNoInterface and sets the output pointer to null.
    EXPECT_EQ(fields->QueryInterface(other, &object), kBvNoInterface);
    EXPECT_EQ(object, nullptr);
}

} // namespace
} // namespace qv
