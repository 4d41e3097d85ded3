// The writer's public entry for programs that embed it: the document, its
// pages and what they take (fonts, images, links, outlines, protection).
// Installed as <zandrel/pdf/document.h>; inside the project the subsystem
// headers are included directly.
#pragma once

#include "core/cxx20.h"

#include "content/page.h"
#include "doc/document.h"
#include "doc/protection.h"
