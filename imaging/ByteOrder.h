// Moved: the byte-order helpers belong to the stream layer.
#pragma once
#include "platform/filestreams/ByteOrder.h"
