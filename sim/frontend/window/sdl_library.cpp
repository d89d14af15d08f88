/*
 * Loads the SDL2 shared library at run time and fills a table of function pointers from it.
 * Construction first obtains a handle, then looks up each function by name. Either step throws
 * StartError on failure, so a constructed SdlLibrary has these pointers set and callers need no
 * null checks.
 */
#include "sim/frontend/window/sdl_library.h"

#include <dlfcn.h>

#include <string>

#include "sim/frontend/card_setup.h"

namespace sim::frontend {

namespace {

// The library's run-time name first (what an installed SDL2 provides), then the file this
// program was built against.
void *open_sdl() {
  // RTLD_NOW resolves the library's undefined functions here, so an incomplete installation fails
  // now and not at some later call.
  for (const char *name : {"libSDL2-2.0.so.0", TVW_SDL2_LIBRARY})
    if (void *handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
  // dlerror describes the latest failure, so the message explains the second name, not the first.
  const char *why = dlerror();
  throw StartError(std::string("cannot open a window: SDL2 cannot be loaded (") + (why ? why : "not found") + ")");
}

template <typename F>
void bind(void *handle, F &function, const char *name) {
  // The type comes from the member passed in and is not checked against the string: a mismatched
  // pair would compile and call through the wrong signature.
  function = reinterpret_cast<F>(dlsym(handle, name));
  if (!function) throw StartError(std::string("cannot open a window: the SDL2 found has no ") + name);
}

}  // namespace

SdlLibrary::SdlLibrary() : handle_(open_sdl()) {
  bind(handle_, Init, "SDL_Init");
  bind(handle_, Quit, "SDL_Quit");
  bind(handle_, GetError, "SDL_GetError");
  bind(handle_, GetCurrentVideoDriver, "SDL_GetCurrentVideoDriver");
  bind(handle_, SetHint, "SDL_SetHint");
  bind(handle_, CreateWindow, "SDL_CreateWindow");
  bind(handle_, DestroyWindow, "SDL_DestroyWindow");
  bind(handle_, SetWindowTitle, "SDL_SetWindowTitle");
  bind(handle_, CreateRenderer, "SDL_CreateRenderer");
  bind(handle_, DestroyRenderer, "SDL_DestroyRenderer");
  bind(handle_, GetRendererInfo, "SDL_GetRendererInfo");
  bind(handle_, GL_GetProcAddress, "SDL_GL_GetProcAddress");
  bind(handle_, RenderSetLogicalSize, "SDL_RenderSetLogicalSize");
  bind(handle_, CreateTexture, "SDL_CreateTexture");
  bind(handle_, DestroyTexture, "SDL_DestroyTexture");
  bind(handle_, UpdateTexture, "SDL_UpdateTexture");
  bind(handle_, SetRenderDrawColor, "SDL_SetRenderDrawColor");
  bind(handle_, RenderClear, "SDL_RenderClear");
  bind(handle_, RenderCopy, "SDL_RenderCopy");
  bind(handle_, RenderPresent, "SDL_RenderPresent");
  bind(handle_, StartTextInput, "SDL_StartTextInput");
  bind(handle_, StopTextInput, "SDL_StopTextInput");
  bind(handle_, WaitEventTimeout, "SDL_WaitEventTimeout");
  bind(handle_, PollEvent, "SDL_PollEvent");
}

}  // namespace sim::frontend
