#pragma once

namespace velmot::platform::sim {

class SimApps;
class SimKeyboard;
class SimPasteboards;
class SimSession;

// Wires a simulated machine's keyboard to its applications: a posted key event reaches the front
// app's focused element, as the event's string, or as the general board's plain text on the
// layout's Command-V (a post fails when this process's own app, in front, did not take the text
// into a field); posting honours the session's secure input. Every key or mouse event, made
// or posted, is the session's last input.
void deliverPostedKeys(SimKeyboard& keyboard, SimApps& apps, SimPasteboards& pasteboards, SimSession& session);

} // namespace velmot::platform::sim
