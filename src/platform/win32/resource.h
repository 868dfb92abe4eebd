/* The ids of the program file's resources that the code loads, for the
   resource script and the code (the C preprocessor reads this for the
   script: plain macros only). The version record and the manifest take the
   ids the system looks for, 1 each. */
#pragma once

/* The program's icon group (written into the script from quenfold.ico by the build). */
#define QUENFOLD_ICON_ID 1
/* RCDATA: the JPEG the picture area shows at start. */
#define QUENFOLD_DESIGN_PICTURE_ID 2
