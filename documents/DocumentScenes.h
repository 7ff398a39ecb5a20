#pragma once

// Registers the document window's scenes and the document class with the interface layer.
void registerDocumentScenes();
