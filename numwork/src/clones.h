// Builds of a hot loop per instruction set, one picked by an ifunc resolver
// when the library is loaded.
#pragma once

// ThreadSanitizer instruments the resolver too, and the loader runs it while
// it is still relocating the library, before the sanitizer's runtime is bound:
// the program dies before main. Under it the loop is built once, plainly.
#if defined(__SANITIZE_THREAD__)
#define NUMWORK_NO_CLONES 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NUMWORK_NO_CLONES 1
#endif
#endif

#ifdef NUMWORK_NO_CLONES
#define NUMWORK_CLONES(...)
#else
#define NUMWORK_CLONES(...) __attribute__((target_clones(__VA_ARGS__)))
#endif
