/*
 * Shows a form with one custom-painted control and checks that the control fills itself red and
 * that posted messages can be filtered out of its queue. The control counts its paints and logs
 * messages from WM_USER up before passing them on.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "platform/ui/Forms.h"

using namespace vcl;

namespace {
class TPainted : public TCustomControl {
public:
    using TCustomControl::TCustomControl;
    int paints = 0;
    std::vector<uint32_t> seen;
protected:
    void Paint() override
    {
        ++paints;
        Canvas()->Brush()->SetColor(clRed);
        Canvas()->FillRect(ClientRect());
    }
    void WndProc(TMessage& m) override
    {
        if (m.Msg >= WM_USER) seen.push_back(m.Msg);
        TCustomControl::WndProc(m);
    }
};
}

TEST(Smoke, FormShowsAndPaints)
{
    auto* form = new TForm(Application);
    form->SetBounds(10, 10, 300, 200);
    auto* c = new TPainted(form);
    c->SetParent(form);
    c->SetBounds(10, 10, 50, 40);
    form->Show();
    QApplication::processEvents();
    c->Repaint();
    EXPECT_GT(c->paints, 0);
    QImage img = form->ClientWidget()->grab().toImage();
    EXPECT_EQ(img.pixelColor(20, 20), QColor(255, 0, 0));
    c->PostMessage(WM_USER + 1, 0, 0);
    c->PostMessage(WM_USER + 2, 0, 0);
    TMessage m;
    // Takes WM_USER + 1 alone out of the queue, so the next processEvents delivers just WM_USER +
    // 2 and seen holds one entry.
    EXPECT_TRUE(c->PeekMessage(m, WM_USER + 1, WM_USER + 1, PM_REMOVE));
    QApplication::processEvents();
    ASSERT_EQ(c->seen.size(), 1u);
    EXPECT_EQ(c->seen[0], WM_USER + 2);
    Free(form);
}
