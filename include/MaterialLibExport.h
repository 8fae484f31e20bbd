/*
 * Exports or imports marked symbols on Windows and keeps them visible elsewhere.
 */
#pragma once

#if defined(_WIN32)
#if defined(MATERIALLIB_BUILDING)
#define MATERIALLIB_EXPORT __declspec(dllexport)
#else
#define MATERIALLIB_EXPORT __declspec(dllimport)
#endif
#else
#define MATERIALLIB_EXPORT __attribute__((visibility("default")))
#endif
