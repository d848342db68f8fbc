// Test support: audio-file tests skip, not fail, in a build without libsndfile.
#ifndef ZX81_TESTS_SUPPORT_AUDIO_H
#define ZX81_TESTS_SUPPORT_AUDIO_H

#include <gtest/gtest.h>

#if ZX_HAVE_SNDFILE
#define NEEDS_SNDFILE() (void)0
#else
#define NEEDS_SNDFILE() GTEST_SKIP() << "built without libsndfile"
#endif

#endif
