// Forms: the client area the design asks for, the frame of each border style, the modal loop
// (owner disabled meanwhile, result, hidden not destroyed afterwards), centring on the owner,
// and owned forms released with their owner.
#include <gtest/gtest.h>

#include <cstdlib>

#include "framework/win/Buttons.h"
#include "tests/framework/win/FormTestSupport.h"

namespace {

using fw::TBorderStyle;
using fwtest::Design;

// Every bit in required must be set in the window style, and none of the bits in forbidden.
struct FrameCase {
    TBorderStyle border;
    int width, height;
    LONG required, forbidden;
};

TEST(Form, ClientSizeAndFrameFollowTheDesign) {
    // Widths and heights are client sizes; the frame the border style adds must not eat into them.
    const FrameCase cases[] = {
        {TBorderStyle::Single, 498, 404, WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX,
         WS_MAXIMIZEBOX | WS_THICKFRAME},
        {TBorderStyle::Dialog, 324, 126, WS_CAPTION | WS_SYSMENU,
         WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME},
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const FrameCase& c = cases[i];
        fw::TForm form(nullptr, Design("TFrameTestForm", c.border, c.width, c.height));
        form.Show();
        EXPECT_EQ(c.width, form.ClientWidth());
        EXPECT_EQ(c.height, form.ClientHeight());
        LONG style = GetWindowLongA(form.Handle(), GWL_STYLE);
        // Masking with required and comparing with required checks all the bits at once.
        EXPECT_EQ(c.required, style & c.required);
        EXPECT_EQ(0, style & c.forbidden);
    }
}

TEST(Form, ShowModalDisablesTheOwnerAndEndsWithTheButtonsResult) {
    fw::TForm owner(nullptr, Design("TOwnerTestForm", TBorderStyle::Single, 400, 300));
    owner.Show();
    auto* dialog = new fw::TForm(&owner, Design("TModalTestForm", TBorderStyle::Dialog, 200, 100));
    auto* ok = new fw::TBitBtn(dialog, dialog, {60, 60, 75, 25}, "OK", fw::TBitBtnKind::bkOK);
    bool ownerDisabledMeanwhile = false;
    // The callback runs while ShowModal's loop is active, so that is when the owner's state is
    // sampled.
    fwtest::RunSoon([&] {
        ownerDisabledMeanwhile = !IsWindowEnabled(owner.Handle());
        fwtest::Click(ok->Handle());
    });
    EXPECT_EQ(fw::mrOk, dialog->ShowModal());
    EXPECT_TRUE(ownerDisabledMeanwhile);
    // Once ShowModal returns the owner must be enabled again.
    EXPECT_TRUE(IsWindowEnabled(owner.Handle()));
    // Hidden, not destroyed: the owner releases it.
    EXPECT_TRUE(IsWindow(dialog->Handle()));
    EXPECT_FALSE(IsWindowVisible(dialog->Handle()));
}

TEST(Form, CloseAndEscEndAModalFormWithCancel) {
    fw::TForm owner(nullptr, Design("TOwnerTestForm", TBorderStyle::Single, 400, 300));
    owner.Show();
    auto* dialog = new fw::TForm(&owner, Design("TModalTestForm", TBorderStyle::Dialog, 200, 100));
    // Posted rather than sent, so the close arrives through the modal loop; the second ShowModal
    // reuses the same hidden dialog.
    fwtest::RunSoon([&] { PostMessageA(dialog->Handle(), WM_CLOSE, 0, 0); });
    EXPECT_EQ(fw::mrCancel, dialog->ShowModal());
    // Esc arrives as IDCANCEL through the dialog keys.
    fwtest::RunSoon([&] { PostMessageA(dialog->Handle(), WM_COMMAND, IDCANCEL, 0); });
    EXPECT_EQ(fw::mrCancel, dialog->ShowModal());
}

TEST(Form, ModalFormIsCentredOnItsOwner) {
    fw::TForm owner(nullptr, Design("TOwnerTestForm", TBorderStyle::Single, 498, 404));
    // The owner is moved off any default position so that the check cannot pass merely because
    // both windows sit at the screen centre.
    SetWindowPos(owner.Handle(), nullptr, 37, 41, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    owner.Show();
    auto* dialog = new fw::TForm(&owner, Design("TModalTestForm", TBorderStyle::Dialog, 324, 126,
                                                fw::TFormPosition::OwnerFormCenter));
    RECT ownerRect{}, dialogRect{};
    fwtest::RunSoon([&] {
        // The rectangle is read while the dialog is shown, before Close ends the modal loop.
        GetWindowRect(dialog->Handle(), &dialogRect);
        dialog->Close();
    });
    dialog->ShowModal();
    GetWindowRect(owner.Handle(), &ownerRect);
    // Comparing left + right sums avoids halving, which keeps the centres within half a pixel:
    // owner 37..537 gives 574, and a dialog at 120..454 also gives 574.
    EXPECT_LE(std::abs((ownerRect.left + ownerRect.right) - (dialogRect.left + dialogRect.right)),
              1);
    EXPECT_LE(std::abs((ownerRect.top + ownerRect.bottom) - (dialogRect.top + dialogRect.bottom)),
              1);
}

// Counts live instances through a reference to the caller's int, up in the constructor and down in
// the destructor.
class CountedForm : public fw::TForm {
public:
    CountedForm(fw::TComponent* owner, int& alive)
        : fw::TForm(owner, Design("TCountedForm", TBorderStyle::Dialog, 100, 50)), alive_(alive) {
        ++alive_;
    }
    ~CountedForm() override { --alive_; }

private:
    int& alive_;
};

TEST(Form, OwnedFormsGoWithTheirOwner) {
    int alive = 0;
    auto* owner = new fw::TForm(nullptr, Design("TOwnerTestForm", TBorderStyle::Single, 400, 300));
    for (int i = 0; i < 3; ++i)
        new CountedForm(owner, alive);
    EXPECT_EQ(3, alive);
    // Deleting the owner must destroy all three owned forms, bringing the count back to 0.
    delete owner;
    EXPECT_EQ(0, alive);
}

TEST(Form, ExceptionInOnCreateReachesTheApplicationHandler) {
    fwtest::ExceptionRecorder recorder;
    fw::TForm form(nullptr, Design("TCreateTestForm", TBorderStyle::Single, 100, 50));
    form.OnCreate = [] { throw std::runtime_error("create failed"); };
    // DoCreate is called directly; the throw from OnCreate must not escape, but reach the recorder
    // with this form as the sender.
    form.DoCreate();
    ASSERT_EQ(1u, recorder.messages.size());
    EXPECT_EQ("create failed", recorder.messages[0]);
    EXPECT_EQ(&form, recorder.senders[0]);
}

} // namespace
