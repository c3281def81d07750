// Ownership: an owner deletes what it owns, newest first, and forgets a component deleted on
// its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/win/Component.h"

namespace {

class Recorded : public fw::TComponent {
public:
    Recorded(fw::TComponent* owner, std::string name, std::vector<std::string>& log)
        : fw::TComponent(owner), log_(log) {
        SetName(std::move(name));
    }
    ~Recorded() override {
        DestroyComponents(); // as derived classes do, so the log shows the real order
        log_.push_back(Name());
    }

private:
    std::vector<std::string>& log_;
};

TEST(Component, OwnerDeletesOwnedNewestFirstAndDepthFirst) {
    std::vector<std::string> log;
    auto* root = new Recorded(nullptr, "root", log);
    auto* a = new Recorded(root, "a", log);
    new Recorded(a, "a1", log);
    new Recorded(root, "b", log);
    delete root;
    EXPECT_EQ((std::vector<std::string>{"b", "a1", "a", "root"}), log);
}

TEST(Component, DeletedComponentLeavesItsOwner) {
    std::vector<std::string> log;
    Recorded root(nullptr, "root", log);
    auto* a = new Recorded(&root, "a", log);
    new Recorded(&root, "b", log);
    ASSERT_EQ(2, root.ComponentCount());
    delete a;
    ASSERT_EQ(1, root.ComponentCount());
    EXPECT_EQ("b", root.Component(0)->Name());
    EXPECT_EQ(root.Component(0), root.FindComponent("b"));
    EXPECT_EQ(nullptr, root.FindComponent("a"));
}

} // namespace
