// Every public header starts here: the writer's headers use C++20 (concepts
// of the standard library, defaulted comparisons, char8_t), and a program
// built at an earlier standard is told so at once rather than failing deep
// inside them.
#pragma once

#if defined(__cplusplus) && __cplusplus < 202002L
#error "The Zandrel PDF writer needs C++20 or later: compile with -std=c++20 (or set CMAKE_CXX_STANDARD 20)."
#endif
