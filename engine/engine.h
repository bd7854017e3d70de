// The compression engine: one library linked by both programs.
#pragma once

#include "engine/backup.h"
#include "engine/compress.h"
#include "engine/config.h"
#include "engine/format.h"
#include "engine/item.h"
#include "engine/paths.h"
#include "engine/run_tool.h"
