// streams.h - the filter base classes (libplat_dshow.so): everything a filter author includes.
#pragma once

#include "allocator.h"
#include "filter.h"
#include "media_type.h"
#include "pin.h"
#include "renderer.h"
#include "transform.h"
#include "unknown.h"
