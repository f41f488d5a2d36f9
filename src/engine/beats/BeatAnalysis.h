#pragma once
// The beats found in one media item (bpm, beats and downbeats in source
// seconds, ascending). The record is the one the editing session reads
// from its visual cache, declared with the session's neighbours.
#include "engine/session/Neighbours.h"
