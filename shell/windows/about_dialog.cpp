// The about box: version, web address and licence notice.
#include "shell/windows/about_dialog.h"

#include "pelmora_version.h"
#include "resources/resource_ids.h"
#include "shell/windows/alerts.h"

namespace {

// "PELMORA v1.10 Build Mmm dd yyyy hh:mm:ss": the version, and the date
// and time at which this file was built.
const char kVersionLines[] = "PELMORA v" PELMORA_VERSION " Build " __DATE__ " " __TIME__
                             "\r\n" PELMORA_WEB_ADDRESS;

void OnInit(HWND dialog) {
  SetDlgItemTextA(dialog, IDC_ABOUT_VERSION, kVersionLines);
  SetDlgItemTextA(dialog, IDC_ABOUT_NOTICE, PELMORA_NOTICE);
  CenterOnParent(dialog, kCenterOnlyVisibleInWorkArea | kCenterOnlyWithinParent);
}

}  // namespace

INT_PTR CALLBACK AboutDialogProc(HWND dialog, UINT message, WPARAM wParam,
                                 LPARAM /*lParam*/) {
  switch (message) {
    case WM_INITDIALOG: OnInit(dialog); break;
    case WM_COMMAND:
      if (wParam == IDOK) EndDialog(dialog, 0);
      break;
    case WM_CLOSE: EndDialog(dialog, 0); break;
  }
  return 0;
}
