// The release notes the page ships: German first, English for the newer releases.
import german from "./release_notes.de.md?raw";
import english from "./release_notes.en.md?raw";

export const releaseNotesGerman: string = german;
export const releaseNotesEnglish: string = english;
