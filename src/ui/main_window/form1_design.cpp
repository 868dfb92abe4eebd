/*
 * Lays out the main window as one table of controls. The table holds a picture area, the interval
 * and quality fields with their labels, five buttons and a timer. The text column is also where
 * the fake desktop in the tests reads each field's starting contents.
 */
#include "ui/main_window/form1_design.h"

#include "base/identity.h"

namespace quenfold {

namespace {
using enum ControlId;
using K = ControlKind;

// Text1 starts at "3" and Text2 at "80", which are the default interval in seconds and the default
// quality. The timer is the only entry with zero geometry and -1 in the last column. The visible
// controls count 0 to 10 there.
constexpr ControlDesign kForm1Controls[] = {
    {kPicture1, "Picture1", K::kPictureBox, "", 2160, 0, 11535, 7935, 0},
    {kText1, "Text1", K::kTextBox, "3", 1320, 480, 375, 270, 1},
    {kLabel1, "Label1", K::kLabel, "间隔秒数：", 480, 480, 975, 375, 2},
    {kCommand1, "Command1", K::kCommandButton, "开始屏幕捕捉", 480, 1560, 1335, 375, 3},
    {kCommand2, "Command2", K::kCommandButton, "停止屏幕捕捉", 480, 2160, 1335, 375, 4},
    {kCommand3, "Command3", K::kCommandButton, "查看图像", 480, 2760, 1335, 375, 5},
    {kCommand4, "Command4", K::kCommandButton, "退  出", 480, 3960, 1335, 375, 6},
    {kCommand5, "Command5", K::kCommandButton, "帮助·关于", 480, 3360, 1335, 375, 7},
    {kText2, "Text2", K::kTextBox, "80", 1320, 960, 375, 270, 8},
    {kLabel2, "Label2", K::kLabel, "图像质量：", 480, 960, 975, 255, 9},
    {kLabel3, "Label3", K::kLabel, " %", 1680, 960, 255, 255, 10},
    {kTimer1, "Timer1", K::kTimer, "", 0, 0, 0, 0, -1},
};
}  // namespace

const WindowDesign kForm1Design = {
    ControlId::kForm1, "Form1", kMainCaption, 13725, 7965, false, kForm1Controls,
};

}  // namespace quenfold
