// The legal notice printed by --version.
#include "vy/vyver.h"

const char VY_LEGAL_NOTICE[] = "Copyright (C) 2012 Zaq Corvale.\n"
                               "This program is free software; you may redistribute it under the terms of\n"
                               "the Zaq Public License version 3 or (at your option) a later version.\n"
                               "This program has absolutely no warranty.\n";
