// SDL2, loaded when a window is opened: the terminal and headless front ends start without
// it and without the libraries it brings (X11, Wayland, the sound servers'), whose loading
// was most of a short headless run's start-up. The functions the window uses, by SDL's
// names without the prefix.
#pragma once
#include <SDL.h>

namespace sim::frontend {

class SdlLibrary {
 public:
  SdlLibrary();  // throws StartError when SDL2 or one of these functions is missing
  // The library stays loaded to the end of the process: SDL_Quit leaves its libraries'
  // threads and exit handlers behind.
  SdlLibrary(const SdlLibrary &) = delete;
  SdlLibrary &operator=(const SdlLibrary &) = delete;

  decltype(&::SDL_Init) Init;
  decltype(&::SDL_Quit) Quit;
  decltype(&::SDL_GetError) GetError;
  decltype(&::SDL_GetCurrentVideoDriver) GetCurrentVideoDriver;
  decltype(&::SDL_SetHint) SetHint;
  decltype(&::SDL_CreateWindow) CreateWindow;
  decltype(&::SDL_DestroyWindow) DestroyWindow;
  decltype(&::SDL_SetWindowTitle) SetWindowTitle;
  decltype(&::SDL_CreateRenderer) CreateRenderer;
  decltype(&::SDL_DestroyRenderer) DestroyRenderer;
  decltype(&::SDL_GetRendererInfo) GetRendererInfo;
  decltype(&::SDL_GL_GetProcAddress) GL_GetProcAddress;
  decltype(&::SDL_RenderSetLogicalSize) RenderSetLogicalSize;
  decltype(&::SDL_CreateTexture) CreateTexture;
  decltype(&::SDL_DestroyTexture) DestroyTexture;
  decltype(&::SDL_UpdateTexture) UpdateTexture;
  decltype(&::SDL_SetRenderDrawColor) SetRenderDrawColor;
  decltype(&::SDL_RenderClear) RenderClear;
  decltype(&::SDL_RenderCopy) RenderCopy;
  decltype(&::SDL_RenderPresent) RenderPresent;
  decltype(&::SDL_StartTextInput) StartTextInput;
  decltype(&::SDL_StopTextInput) StopTextInput;
  decltype(&::SDL_WaitEventTimeout) WaitEventTimeout;
  decltype(&::SDL_PollEvent) PollEvent;

 private:
  void *handle_;
};

}  // namespace sim::frontend
