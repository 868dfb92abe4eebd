/*
 * Holds the help window's design data as constants: one multi-line text box whose contents are the
 * help text, inside the window design that names it. The text is exported on its own as kHelpText,
 * as well as being the box's initial contents.
 */
#include "ui/help_window/help_design.h"

#include "base/identity.h"

namespace quenfold {

namespace {
// Each paragraph ends in CR LF and is followed by an empty CR LF line, so the box shows blank
// lines between paragraphs.
constexpr std::string_view kText =
    "        欢迎使用Quenfold软件\r\n"
    "\r\n"
    "一、软件功能\r\n"
    "\r\n"
    "1.随时连续抓拍屏幕图像，方便制作教程或相册。\r\n"
    "\r\n"
    "2.可以自定义抓拍间隔并能随时改变。\r\n"
    "\r\n"
    "3.可用于视频自动截图。\r\n"
    "\r\n"
    "4.用于Win7/Win8平板，可实现旅游自动拍照。\r\n"
    "\r\n"
    "二、使用说明\r\n"
    "\r\n"
    "1.本软件适于在Windows7,Windows8,WindowsXP等Windows环境下使用。\r\n"
    "\r\n"
    "2.打开本软件，点击开始屏幕捕捉，就可以抓拍屏幕了。\r\n"
    "\r\n"
    "3.软件设有默认的抓拍间隔秒数，可根据自己的需要修改，建议范围为2-60秒。\r\n"
    "\r\n"
    "4.屏幕捕捉图像的默认保存目录为\"images_cam\"。\r\n"
    "\r\n"
    "5.点击\"查看图像\"，可以在资源管理器中查看抓拍到的图像。\r\n"
    "\r\n"
    "三、版权\r\n"
    "\r\n"
    "本软件版权归作者Tavisk所有，可免费使用和传播，未经许可不得修改或用于商业用途。\r\n"
    "\r\n"
    "如果您觉得本软件有用，欢迎捐助支持作者继续开发，联系邮箱：tavisk@quenfold.cn\r\n";
// The window's only control; Help::Text1_Click hides the window, so a click anywhere on this text
// closes the help.
constexpr ControlDesign kHelpControls[] = {
    {ControlId::kHelpText1, "Text1", ControlKind::kMultiLineTextBox, kText, 120, 120, 7095, 5895,
     0},
};
}  // namespace

const std::string_view kHelpText = kText;
const WindowDesign kHelpDesign = {ControlId::kHelp, "help", kHelpCaption, 7305, 6120, true,
                                  kHelpControls};

}  // namespace quenfold
