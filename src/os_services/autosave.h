// Auto-saving: the state that writing a region consults while an
// auto-save runs.
#pragma once

// True while `do-auto-save' writes buffers: no lock, no sync, no message.
extern bool auto_saving;
// The mode an auto-save file is created with while auto_saving.
extern int auto_save_mode_bits;
