#pragma once
// Every module face of the runtime is declared with TARVIK_MODULE instead of NB_MODULE.
//
// A face is not an extension module of its own: its body registers under the module's name when
// its shared object loads, and one extension module that holds every face of the package
// (`tarvikrte._native.faces`) creates each module at its dotted name and runs the body there, so
// the package maps and relocates one shared object instead of one per deliverable.
//
// nanobind 3 keeps its per-extension state (the domain's internals pointer and the cached
// singletons) in hidden variables that NB_MODULE fills for the module's own DSO only. The runtime
// library libtarvikrte makes nanobind calls too, so the first module that loads hands it the same
// state; later modules hand over the same pointer again, which changes nothing.
#include <nanobind/nanobind.h>
#include <initializer_list>
#include <vector>
#include "tarvikrte/_native/export.hpp"

namespace tarvikrte::native {
TARVIK_API void AdoptNanobind(nanobind::detail::nb_internals* ctx);

// Names of a module that only a rare path needs and whose host modules are costly to import
// (inspect, argparse, multiprocessing): `build` binds them on the first access of any of them,
// through the module's `__getattr__`, and the module keeps them from then on. `build` runs with
// the GIL held; it must be idempotent, as two threads may both find a name missing (an import
// inside it releases the GIL). Other missing names raise the host's AttributeError as usual.
TARVIK_API void LazyAttributes(nanobind::module_& module, std::initializer_list<const char*> names,
                               void (*build)(nanobind::handle module));
// The same, where `build` binds the one name asked for (one of `names`) and what goes with it.
TARVIK_API void LazyAttributes(nanobind::module_& module, std::initializer_list<const char*> names,
                               void (*build)(nanobind::handle module, const char* name));

// The body of a module face, run on the module object made at its dotted name.
using FaceBody = void (*)(nanobind::module_& module);
// Registers a face by its module's name (the last part of the dotted name); called by
// TARVIK_MODULE at the static initialisation of the face's shared object. Answers false when the
// name is taken already: names are unique in the package, and the loader refuses a doubled one.
TARVIK_API bool RegisterFace(const char* name, FaceBody body) noexcept;
// The face registered under `name`, or null.
TARVIK_API FaceBody FindFace(const char* name) noexcept;
// Every registered face's name, and the name registered twice (empty when there is none).
TARVIK_API std::vector<const char*> RegisteredFaces();
TARVIK_API const char* DoubledFace() noexcept;
// Runs the face `name` on `module` (after AdoptNanobind), its load-time part first (below); an
// unknown name raises ImportError.
TARVIK_API void RunFace(const char* name, nanobind::module_& module);

// The load-time part of a face: what it registers with the runtime that needs none of its module's
// classes, because other deliverables call it from C++ whether or not the application ever
// imports the module (a hook that a start of the framework calls). The package runs it while it
// loads, at the face's place in the loading order, also for a module it makes only when first
// imported (a lazy deliverable); it runs once per process, and a face's body that finds it not run
// yet (a module made without the package's loading) runs it first. Registered by
// TARVIK_MODULE_AT_LOAD; read and run under the GIL.
using FaceLoadPart = void (*)();
TARVIK_API bool RegisterFaceLoadPart(const char* name, FaceLoadPart part) noexcept;
// Runs the load-time part of the face `name` unless it ran already; nothing for a face without one.
TARVIK_API void RunFaceLoadPart(const char* name);
// The extension module whose shared object holds the faces notes its dotted name as it
// initialises; a face that finds the package root from its shared object's file walks up one
// directory per dot of that name.
TARVIK_API void SetFaceHolder(nanobind::handle module);
TARVIK_API int FaceHolderDepth() noexcept;
}

// A face's body runs once, while the package loads: it is compiled for size and placed with the
// other code that runs rarely (the compiler's "cold" text, at the front of the module's code), so
// the pages that the loading reads lie together instead of among the bindings' operations, whose
// pages each process maps only when it calls them.
#define TARVIK_MODULE(name, variable)                                                          \
    [[gnu::cold]] static void tarvik_module_body_##name(nanobind::module_& variable);          \
    [[maybe_unused]] static const bool tarvik_module_registered_##name =                       \
        ::tarvikrte::native::RegisterFace(#name, &tarvik_module_body_##name);                   \
    [[gnu::cold]] static void tarvik_module_body_##name(nanobind::module_& variable)

// The load-time part of the face `name` (see RegisterFaceLoadPart), declared beside its body.
#define TARVIK_MODULE_AT_LOAD(name)                                                             \
    [[gnu::cold]] static void tarvik_module_at_load_##name();                                   \
    [[maybe_unused]] static const bool tarvik_module_at_load_registered_##name =                \
        ::tarvikrte::native::RegisterFaceLoadPart(#name, &tarvik_module_at_load_##name);         \
    [[gnu::cold]] static void tarvik_module_at_load_##name()
