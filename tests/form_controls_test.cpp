// The dialog's commands: only the Save button's saves the form.
#include <gtest/gtest.h>

#include "resources/resource_ids.h"
#include "shell/windows/form_controls.h"

namespace {

TEST(FormControlsTest, OnlyTheSaveButtonSaves) {
  EXPECT_TRUE(IsSaveCommand(IDC_SAVE));
  EXPECT_FALSE(IsSaveCommand(IDC_ABOUT_BUTTON));
  EXPECT_FALSE(IsSaveCommand(IDC_CLEAR_LOG));
  EXPECT_TRUE(IsSaveCommand((1u << 16) | IDC_SAVE)) << "only the low 16 bits name the control";
  EXPECT_FALSE(IsSaveCommand(static_cast<WPARAM>(IDC_SAVE) << 16));
}

}  // namespace
