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
// Whether its veil is on screen now.
bool ShowAviShown();

// While it lives the veil is out of sight, so that a message box shown meanwhile (a failed
// connection) is not read over a greyed form; it comes back if the animation still runs.
class TShowAviAside {
  public:
    TShowAviAside();
    ~TShowAviAside();
    TShowAviAside(const TShowAviAside&) = delete;
    TShowAviAside& operator=(const TShowAviAside&) = delete;

  private:
    bool hid_ = false;
};

}  // namespace host
