// The version of vy, as the banner shows it.
#pragma once

#define VY_VERSION_STRING "(Zaq Corvale) 2.23.1.20121113"
#define VY_BUG_REPORT_ADDRESS "<https://bugs.zaq.example/vy>"

extern const char VY_LEGAL_NOTICE[];
