#pragma once

// Registers the export popover and sheet, their segues, and the inspector's content and
// restoration with the interface layer.
void registerEditingScenes();
