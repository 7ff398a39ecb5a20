#pragma once

// Registers the shell's scenes, segues and menu with the interface layer. Runs once, before
// anything is instantiated.
void registerAppScenes();
