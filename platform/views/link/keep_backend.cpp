// Built into every program that links the views: a reference to the Qt
// backend, which registers itself with the core when loaded. Nothing else
// names it, and a linker that drops libraries nobody refers to would leave a
// program without windows.
extern "C" int views_qt_backend;

namespace {
[[gnu::used]] int* const gKeepBackend = &views_qt_backend;
}  // namespace
