#pragma once
// Message keys that more than one part of the composer shows. Each is a key
// of the message table (messages.cpp); pass it through tr() to show it.

#include <string_view>

namespace tembrel {

// The save status line.
inline constexpr std::string_view STATUS_SAVING = "Menyimpan di browser…";
inline constexpr std::string_view STATUS_SAVED = "Tersimpan di perangkat";
inline constexpr std::string_view STATUS_SAVE_FAILED = "Autosave gagal · gunakan Simpan";
inline constexpr std::string_view STATUS_RESTORED = "Proyek terakhir dipulihkan";
inline constexpr std::string_view STATUS_RESTORE_FAILED = "Autosave gagal dipulihkan";

// The device store cannot be opened, or is needed and there is none.
inline constexpr std::string_view STORE_UNAVAILABLE = "Penyimpanan perangkat tidak tersedia. Gunakan Simpan proyek.";

// The device store's failures in the product's words: another program
// holds its file, the disk is full, the file is damaged.
inline constexpr std::string_view STORE_IN_USE =
    "Penyimpanan perangkat sedang dipakai program lain. Coba lagi sebentar lagi.";
inline constexpr std::string_view STORE_FULL = "Penyimpanan perangkat penuh. Kosongkan ruang disk, lalu coba lagi.";
inline constexpr std::string_view STORE_DAMAGED = "Penyimpanan perangkat rusak. Gunakan Simpan proyek.";

// A stored project that could not be restored was copied ({path}) before
// any autosave could replace it; or the copy could not be made ({error}),
// and autosaves wait until it can.
inline constexpr std::string_view RECOVERY_KEPT = "Proyek tersimpan yang tidak dapat dipulihkan disalin ke {path}";
inline constexpr std::string_view RECOVERY_FAILED =
    "Autosave dijeda agar proyek tersimpan tidak tertimpa: salinannya tidak dapat dibuat ({error}). Gunakan Simpan "
    "proyek.";

// The person closes the window while the latest changes are stored
// nowhere: keep it open to save a project file, or close anyway.
inline constexpr std::string_view CLOSE_UNSAVED_TITLE = "Perubahan terakhir belum tersimpan";
inline constexpr std::string_view CLOSE_UNSAVED_MESSAGE =
    "Perubahan terakhir tidak dapat disimpan di perangkat ini. Pilih Batal agar jendela tetap terbuka, lalu gunakan "
    "Simpan proyek; atau Lanjutkan untuk tetap menutup tanpa perubahan itu.";

// An agent's call while the stored project is still being restored.
inline constexpr std::string_view STILL_RESTORING = "Proyek tersimpan masih dipulihkan. Coba lagi sebentar lagi.";

// A sample's audio does not decode.
inline constexpr std::string_view AUDIO_CORRUPT =
    "Audio rusak atau format tidak didukung perangkat ini. Coba WAV atau MP3.";

// The system cannot decode audio at all ({cause}: which library, and why).
inline constexpr std::string_view DECODING_UNAVAILABLE = "Dekode audio tidak tersedia: {cause}";

// A project file above the size limit, shown on its own.
inline constexpr std::string_view PROJECT_FILE_TOO_LARGE = "Proyek terlalu besar. Maksimal 85 MB.";

// A MIDI file above its size limit.
inline constexpr std::string_view MIDI_FILE_TOO_LARGE = "File MIDI terlalu besar. Maksimal 16 MB.";

}  // namespace tembrel
