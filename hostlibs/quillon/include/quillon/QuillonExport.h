/*
 * Lets the library export its symbols and its users import them.
 */
#pragma once

#if defined(_WIN32)
#if defined(QUILLON_BUILDING)
#define QUILLON_EXPORT __declspec(dllexport)
#else
#define QUILLON_EXPORT __declspec(dllimport)
#endif
#else
#define QUILLON_EXPORT __attribute__((visibility("default")))
#endif
