// Resource and control identifiers of the property page; the numbers are
// part of the page's fixed layout.
#pragma once

#define IDD_TAMSPROPERTY 101  // the page's dialog template
#define IDS_TAMSPROPERTY_TITLE 1

#define IDC_FILENAME 1000       // path edit
#define IDC_BROWSE 1001         // "..."
#define IDC_FILELIST 1002       // file list
#define IDC_SEGMENTLENGTH 1003  // segment length edit, in KB
#define IDC_AUTOCHANGEDISK 1005
#define IDC_SEGMENT 1006
#define IDC_PAUSE 1008
#define IDC_FLUSH 1009
#define IDC_STOP 1010
#define IDC_RESTART 1011
