// dshow.h - the media graph as the system calls it: records, ids, codes and interfaces.
// The filter base classes that filters derive from are in dshow_base/streams.h.
#pragma once

#include "dshow_interfaces.h"
#include "dshow_types.h"
