#pragma once
// The sheets the two scenes present, made from the sheet classes the
// application has, and the model's job commands the window's confirmed
// batches run. One place, so the program and the tests install the same set;
// a request whose sheet is not listed here is only held in the window's
// state.

namespace tavro {

class AppModel;
class AppScenes;

void installAppSheets(AppScenes& scenes, AppModel& model);

}  // namespace tavro
