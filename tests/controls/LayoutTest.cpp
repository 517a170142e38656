// A form built only from its description stands where the description puts it, in pixels at
// 96 pixels per inch; aligned controls share their parent's client area.
#include <QMdiSubWindow>
#include <QRect>
#include <QWidget>

#include "Support.h"
#include "host/controls/StdCtrls.h"

namespace ctltest {
namespace {

// Opens a form from a nested description and compares the resulting Qt widgets with fixed numbers.
// Placement checks one control per case against its parent; the other tests cover the form inside
// its MDI sub-window, offsets added up across parents, the inherited font, and realignment after a
// height change. The expected values follow from the sizes and alignments in this description, so
// a change here must be carried into the table and the sums below.
const char* kLayoutForm = R"(
TForm frmLayout {
  FormStyle = fsMDIChild
  BorderStyle = bsSingle
  Left = 40 Top = 30
  ClientWidth = 489 ClientHeight = 185
  PixelsPerInch = 96
  Font = { Name = "MS Sans Serif" Height = -11 Style = [] }
  Visible = true
  TGroupBox grbDados {
    Left = 0 Top = 0 Width = 489 Height = 158
    Align = alTop
    TPanel panTopo {
      Left = 2 Top = 15 Width = 485 Height = 27
      Align = alTop
      BevelOuter = bvNone
      TLabel lblRelat { Left = 6 Top = 7 Width = 95 Height = 13 AutoSize = false Caption = "Relatório" }
      TComboBox cbbNomes { Left = 96 Top = 3 Width = 383 Height = 21 }
    }
    TBevel bvlSep { Left = 2 Top = 42 Width = 485 Height = 2 Align = alTop Shape = bsTopLine }
    # Placed anywhere: its alignment decides.
    TPanel panFiltro {
      Left = 50 Top = 60 Width = 10 Height = 10
      Align = alClient
      BevelOuter = bvNone
      TDateEditPlus depDataIni { Left = 96 Top = 8 Width = 97 Height = 21 }
      TLabel lblCia { Left = 6 Top = 63 Width = 90 Height = 13 AutoSize = false Caption = "Companhia" }
      TEdit edtSgCia { Left = 96 Top = 60 Width = 68 Height = 21 }
      TPanel panSit {
        Left = 300 Top = 56 Width = 100 Height = 30
        TEdit edtSit { Left = 0 Top = 0 Width = 10 Height = 10 Align = alClient }
      }
    }
  }
  TPanel panMenu {
    Left = 0 Top = 158 Width = 489 Height = 27
    Align = alClient
    BevelOuter = bvNone
    TButton btnVisualizar { Left = 328 Top = 1 Width = 75 Height = 25 Caption = "Visualizar" }
    TButton btnSalvar { Left = 408 Top = 1 Width = 75 Height = 25 Caption = "Salvar..." }
  }
}
)";

class LayoutTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        form = Open(kLayoutForm);
        ASSERT_NE(form, nullptr);
    }
    TTestForm* form = nullptr;
};

struct Place {
    // Serves both to find the control and to name the test, so it must match the name in the
    // description.
    const char* name;
    QRect rect;  // in the parent's client coordinates
};
void PrintTo(const Place& c, std::ostream* os) {
    *os << c.name;
}

class Placement : public LayoutTest, public ::testing::WithParamInterface<Place> {};

TEST_P(Placement, WidgetStandsWhereTheDescriptionPutsIt) {
    auto* c = Find<host::TControl>(form, GetParam().name);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->Widget()->geometry(), GetParam().rect);
    // The control's own properties must agree with Qt's geometry. For an aligned control they give
    // the place it was moved to, not the one described: panFiltro reports 485 by 112, not 10 by
    // 10.
    EXPECT_EQ(QRect(c->Left(), c->Top(), c->Width(), c->Height()), GetParam().rect);
    EXPECT_TRUE(c->Widget()->isVisible());
}

// Aligned controls get their place from the parent. panFiltro starts at 15 + 27 + 2 = 44, below
// panTopo and bvlSep, and is 489 - 2 - 2 = 485 wide. edtSit loses one pixel on each side of the
// 100 by 30 panSit, leaving 98 by 28. panMenu gets the remaining 185 - 158 = 27 in height.
INSTANTIATE_TEST_SUITE_P(
    Controls, Placement,
    ::testing::Values(
        Place{"grbDados", QRect(0, 0, 489, 158)}, Place{"panTopo", QRect(2, 15, 485, 27)},
        Place{"lblRelat", QRect(6, 7, 95, 13)}, Place{"cbbNomes", QRect(96, 3, 383, 21)},
        Place{"bvlSep", QRect(2, 42, 485, 2)},
        // The group box's client area below the caption, less what is aligned
        // to its top: 158 - 17 - 27 - 2 high.
        Place{"panFiltro", QRect(2, 44, 485, 112)}, Place{"depDataIni", QRect(96, 8, 97, 21)},
        Place{"lblCia", QRect(6, 63, 90, 13)}, Place{"edtSgCia", QRect(96, 60, 68, 21)},
        Place{"panSit", QRect(300, 56, 100, 30)},
        // Inside the raised bevel of a default panel.
        Place{"edtSit", QRect(1, 1, 98, 28)}, Place{"panMenu", QRect(0, 158, 489, 27)},
        Place{"btnVisualizar", QRect(328, 1, 75, 25)}, Place{"btnSalvar", QRect(408, 1, 75, 25)}),
    [](const ::testing::TestParamInfo<Place>& i) { return i.param.name; });

TEST_F(LayoutTest, FormHasItsClientSizeAndStandsAtItsPlaceInTheMainWindow) {
    // The client size is measured on the form's own widget, the position on the sub-window that
    // frames it.
    EXPECT_EQ(form->Widget()->size(), QSize(489, 185));
    auto* sub = qobject_cast<QMdiSubWindow*>(form->Window());
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->pos(), QPoint(40, 30));
    EXPECT_EQ(sub->widget(), form->Widget());
}

TEST_F(LayoutTest, NestedControlsStandAtTheSumOfTheirOffsets) {
    QWidget* top = form->Widget();
    auto at = [&](const char* name) {
        return Find<host::TControl>(form, name)->Widget()->mapTo(top, QPoint(0, 0));
    };
    // edtSgCia adds the offsets of panFiltro and the group box: 96 + 2 + 0 = 98 across, 60 + 44 +
    // 0 = 104 down. edtSit lies one level deeper: 1 + 300 + 2 = 303 and 1 + 56 + 44 = 101.
    EXPECT_EQ(at("edtSgCia"), QPoint(98, 104));
    EXPECT_EQ(at("depDataIni"), QPoint(98, 52));
    EXPECT_EQ(at("lblRelat"), QPoint(8, 22));
    EXPECT_EQ(at("edtSit"), QPoint(303, 101));
    EXPECT_EQ(at("btnSalvar"), QPoint(408, 159));
}

TEST_F(LayoutTest, FontHeightIsInPixels) {
    // None of these sets a font, so they take the form's, with its Height of -11.
    for (const char* name : {"edtSgCia", "lblCia", "btnVisualizar"}) {
        auto* c = Find<host::TControl>(form, name);
        EXPECT_EQ(c->Widget()->font().pixelSize(), 11) << name;
        // 11 pixels at 96 per inch are 11 * 72 / 96 = 8.25 points, reported as 8.
        EXPECT_EQ(c->Font().Size(), 8) << name;
    }
}

TEST_F(LayoutTest, ResizingTheGroupBoxRealignsItsClientPanel) {
    auto* grb = Find<host::TControl>(form, "grbDados");
    // No wait follows, so the realignment must be done when SetHeight returns. The 20 added pixels
    // go to panFiltro, 112 + 20 = 132, and come off panMenu, 27 - 20 = 7, as the form stays 185
    // high.
    grb->SetHeight(178);
    EXPECT_EQ(Find<host::TControl>(form, "panFiltro")->Widget()->geometry(),
              QRect(2, 44, 485, 132));
    // The client panel of the form takes what the taller group box leaves.
    EXPECT_EQ(Find<host::TControl>(form, "panMenu")->Widget()->geometry(), QRect(0, 178, 489, 7));
}

}  // namespace
}  // namespace ctltest
