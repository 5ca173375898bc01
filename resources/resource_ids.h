/* Numbers of Pelmora's resources and of the controls in its dialogs.
 * Plain #defines, so that both pelmora.rc and the C++ code can include this
 * file. */
#ifndef PELMORA_RESOURCE_IDS_H
#define PELMORA_RESOURCE_IDS_H

/* Resources. */
#define IDD_MAIN_DIALOG        101
#define IDI_PELMORA            103
#define IDD_ABOUT_BOX          104

/* Main dialog (101). */
#define IDC_ABOUT_BUTTON       1002
#define IDC_CLEAR_LOG          1003
#define IDC_LOG_PANE           1100
#define IDC_POOL_START         3002
#define IDC_MASK               3003
#define IDC_DNS                3004
#define IDC_POOL_SIZE          3005
#define IDC_BOOT_FILE          3006
#define IDC_GATEWAY            3008
#define IDC_DOMAIN_NAME        3009
#define IDC_OPTION_NUMBER      3010
#define IDC_OPTION_VALUE       3011
#define IDC_LABEL_GATEWAY      3101
#define IDC_LABEL_POOL_START   3102
#define IDC_LABEL_POOL_SIZE    3103
#define IDC_LABEL_BOOT_FILE    3104
#define IDC_LABEL_DNS          3105
#define IDC_LABEL_MASK         3106
#define IDC_LABEL_DOMAIN_NAME  3107
#define IDC_LABEL_OPTION       3108
#define IDC_SAVE               3200
#define IDC_LEASE_LIST         3300

/* About box (104). The OK button is IDOK (1). */
#define IDC_ABOUT_NOTICE       5000
#define IDC_ABOUT_VERSION      5001

/* The program's name and maker, as its version information gives them to
 * Explorer and its about box shows them. */
#define PELMORA_PRODUCT_NAME   "Pelmora"
#define PELMORA_MAKER          "The Pelmora developers"
#define PELMORA_COPYRIGHT      "Copyright (c) 2026 " PELMORA_MAKER ". MIT License."

/* Texts that the about box's procedure puts into its controls. The first
 * line, the name, version and build time, is made in the file that fills
 * the box; the web address is the second line, after "\r\n". */
#define PELMORA_WEB_ADDRESS    "https://pelmora.example.org/"
#define PELMORA_NOTICE                                                         \
  PELMORA_COPYRIGHT "\r\n"                                                     \
  "\r\n"                                                                       \
  "Permission is hereby granted, free of charge, to any person obtaining a "   \
  "copy of this software and associated documentation files (the "            \
  "\"Software\"), to deal in the Software without restriction, including "    \
  "without limitation the rights to use, copy, modify, merge, publish, "      \
  "distribute, sublicense, and/or sell copies of the Software, and to "       \
  "permit persons to whom the Software is furnished to do so, subject to "    \
  "the following conditions:\r\n"                                             \
  "\r\n"                                                                       \
  "The above copyright notice and this permission notice shall be included "  \
  "in all copies or substantial portions of the Software.\r\n"                \
  "\r\n"                                                                       \
  "THE SOFTWARE IS PROVIDED \"AS IS\", WITHOUT WARRANTY OF ANY KIND, EXPRESS " \
  "OR IMPLIED, INCLUDING BUT NOT LIMITED TO THE WARRANTIES OF "               \
  "MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND NONINFRINGEMENT. "   \
  "IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY "     \
  "CLAIM, DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, "     \
  "TORT OR OTHERWISE, ARISING FROM, OUT OF OR IN CONNECTION WITH THE "        \
  "SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE."

#endif
