#include "core/pipeline_runner/delivery/wayland/kwin_focus.h"

#include <gtest/gtest.h>

#include "core/pipeline_runner/delivery/wayland/atspi_focus.h"
#include "core/pipeline_runner/delivery/x11/text_injector.h"

namespace dravo::pipeline_runner::wayland {
namespace {

// Each activation KWin reports is a window of its own, named by its class (the
// application id where KWin gives none), so a terminal gets the terminal's paste keys.
TEST(KWinFocus, EachActivationIsAWindowNamedByItsClass) {
  KWinFocusWatcher::Reading foot{true, 4, {"foot", "foot", ""}}, editor{true, 5, {"", "kwrite", "org.kde.kwrite"}},
      nothing{true, 6, {}};
  EXPECT_EQ(kwin_focus(foot), (FocusedWindow{kKWinWindowBase + 4, "foot", "foot"}));
  EXPECT_EQ(kwin_focus(editor), (FocusedWindow{kKWinWindowBase + 5, "kwrite", "org.kde.kwrite"}));
  EXPECT_EQ(kwin_focus(nothing), (FocusedWindow{kKWinWindowBase + 6, "", ""}));
  EXPECT_EQ(paste_method_for(PasteCombo::Standard, kwin_focus(foot)), PasteMethod::CtrlShiftV);
  EXPECT_EQ(paste_method_for(PasteCombo::Standard, kwin_focus(editor)), PasteMethod::CtrlV);
  // Below the windows nobody names, apart from the accessible ones and X window ids.
  EXPECT_FALSE(untold_window(kwin_focus(nothing).window));
  EXPECT_LT(kwin_focus(nothing).window, kAccessibleWindowBase);
}

}  // namespace
}  // namespace dravo::pipeline_runner::wayland
