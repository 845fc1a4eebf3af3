/* Export macro of the velmo_tovu library. Plain C. */
#ifndef TOVU_EXPORT_H_
#define TOVU_EXPORT_H_

#if defined(_WIN32)
#  if defined(TOVU_BUILDING_LIBRARY)
/* Building the DLL on Windows exports the marked symbols. */
#    define TOVU_API __declspec(dllexport)
#  elif defined(TOVU_STATIC_LINK)
#    define TOVU_API
#  else
/* Windows clients that link neither statically nor build the library import them. */
#    define TOVU_API __declspec(dllimport)
#  endif
#else
/* Other platforms keep the symbols visible even when the build hides symbols by default. */
#  define TOVU_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
/* C++ callers see C linkage, so the exported names are not mangled. */
#  define TOVU_EXTERN_C extern "C"
#  define TOVU_BEGIN_C extern "C" {
#  define TOVU_END_C }
#else
#  define TOVU_EXTERN_C
#  define TOVU_BEGIN_C
#  define TOVU_END_C
#endif

#endif /* TOVU_EXPORT_H_ */
