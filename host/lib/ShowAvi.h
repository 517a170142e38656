#pragma once
// The busy animation a person sees over a form while it waits (for example while connecting).
namespace host {

class TForm;

enum class TShowAvi { saConectando, saPesquisando, saImprimindo };

// Starts the animation over form; a second start replaces the first.
void ActiveShowAvi(TForm* form, TShowAvi kind);
// Stops the animation; harmless when none runs.
void DeactiveShowAvi();
// Whether an animation runs now (for tests and automation).
bool ShowAviRunning();

}  // namespace host
