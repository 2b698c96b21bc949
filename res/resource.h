// resource.h: identifiers of the executable's resources, shared by the
// resource script and the code.
#pragma once

#define IDS_WINDOW_TITLE   103
#define IDM_FILE_EXIT      105
#define IDI_APP_ICON       107
#define IDI_APP_ICON_SMALL 108   // requested by the window class; no resource has it
#define IDS_WINDOW_CLASS   109
#define IDR_HOST_MENU      109
