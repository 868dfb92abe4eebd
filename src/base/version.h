/* The program's identity, in one place for the code and for the Windows
   resource script (which the C preprocessor reads: plain macros only). */
#pragma once

#define QUENFOLD_TITLE "Quenfold"
#define QUENFOLD_CONTACT "tavisk@quenfold.cn"
/* The program's name under its own domain, reversed: on Linux its desktop
   entry's and its icon's name, and the app id a Wayland desktop knows it by. */
#define QUENFOLD_APP_ID "cn.quenfold.Quenfold"
#define QUENFOLD_VERSION_MAJOR 1
#define QUENFOLD_VERSION_MINOR 6
#define QUENFOLD_VERSION_BUILD 0
#define QUENFOLD_VERSION_REVISION 2
/* Major, minor as two digits, revision as four; the build number, 0, is not written. */
#define QUENFOLD_VERSION_TEXT "1.06.0002"
#define QUENFOLD_FILE_NAME "Quenfold.exe"
