// The library's objects come from the layer object libraries (msgs, middleware2, src, base, scheduler); this
// translation unit only gives the archive target a source of its own.
namespace zelvar::jmk_impl {
extern const char* const kLibraryName;
const char* const kLibraryName = "zelvar_jmk";
}  // namespace zelvar::jmk_impl
