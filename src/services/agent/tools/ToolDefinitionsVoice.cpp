// The voice processing tools: denoise, radio EQ, dynamics and the adaptive
// one-call mastering.
#include "services/agent/tools/ToolSchema.h"

namespace tremvalo::catalog {

using namespace schema;

// Builds the definitions of the voice tools. Three of them set single stages of one background
// chain, and the last one measures a recording and sets the whole chain itself, replacing what the
// others left. The text carries the gating rules because a skipped clip comes back as a note the
// agent must relay, not as something to try again. The single-stage tools name clipIds in the
// second argument of objectSchema; the one-call tool leaves it out, since omitting it there means
// every audio clip of the active timeline.
std::vector<AgentTool> voiceTools() {
  std::vector<AgentTool> out;

  // The gates differ in what force can do. It lifts the provenance and noise floor checks, but not
  // the first one, because an enabled effect never stacks. By the third gate a source measured at
  // −65 dBFS is refused, while one at −50 dBFS is processed. On a clip that already has the
  // effect, a new strength only changes the mix. The fallback suppressor reads strength
  // differently from the model: 0.6 and 0.9 sound the same with it, and only values below 0.6
  // bring back the original with its noise. The text therefore gives both meanings, and the result
  // names the one that ran.
  out.push_back(tool(
      ToolName::denoiseAudio,
      paragraphs({
          "Remove background noise from audio clips: with the on-device speech-enhancement model (DeepFilterNet3) "
          "when it is installed, else with a spectral noise suppressor that learns the noise from the voice's pauses, "
          "which lowers steady background noise but not echo, reverb, music or other voices (the result names the one "
          "that runs). "
          "Only on the user's explicit request (\"прибери шум\", \"шумодав\"), never as part of a general cleanup: "
          "uninvited denoise is the first source of \"echo / talking into a pipe\" artifacts. strength is a dry/wet "
          "mix from 0 to 1: 0 leaves the audio untouched, 1 is fully denoised; full strength can sound thin or "
          "over-gated on real-world recordings, so the default is 0.6. Without the model the suppressor's sound "
          "plays whole from 0.6 up and lower strengths blend it with the original (blending brings its noise back). "
          "The bake runs in the background and the "
          "timeline updates automatically when it finishes — no need to poll. enabled:false turns denoise off. "
          "Undoable.",
          "Self-gating: the tool measures before it processes and skips clips where denoise would harm instead of "
          "help: (1) clips that already have denoise enabled are left untouched (the effect never stacks; "
          "re-applying changes nothing); (2) sources whose provenance tag says the audio was already denoised or "
          "deep-cleaned (a Tremvalo cloud render or a re-imported export) are refused; (3) sources whose measured "
          "noise floor is already clean (≤ −60 dBFS) are refused with the measured number. A skip is reported in "
          "notes and is final: relay the reason to the user and do not retry. force:true bypasses gates (2) and (3) "
          "— pass it only when the user, after hearing the warning, explicitly insists in their own words.",
      }),
      objectSchema(
          props({
              {"clipIds", arrayOf("string", "Audio clip ids from get_timeline.")},
              {"strength", number("Dry/wet mix 0–1 (default 0.6; without the model 0.6 and above play the "
                                  "suppressor's sound whole). Lower it when voices sound thin or "
                                  "over-compressed. Changing the strength of an already denoised clip only "
                                  "re-balances the mix — cheap and allowed.")},
              {"enabled", boolean("Default true. false removes the denoise effect from the clips.")},
              {"force", boolean("Bypass the already-processed / already-clean gates. ONLY after the user explicitly "
                                "insists in response to the gate's warning — never on your own initiative.")},
          }),
          {"clipIds"})));

  // The EQ is a fixed chain with no strength parameter, so a clip either has it or not. Loudness
  // is no part of it, which is why the text pairs the tool with set_output_loudness for a basic
  // clean-up request. Denoise stays a separate choice of the user, and when both are on, the EQ is
  // baked over the denoised audio whichever was enabled first. force lifts only the provenance
  // gate: a clip with the effect already enabled stays untouched even then, since a second pass
  // would apply the 3 dB presence boost twice and give 6 dB.
  out.push_back(tool(
      ToolName::radioVoice,
      paragraphs({
          "Apply the signature «radio voice» broadcast EQ to speech clips — the exact reference chain, same sound as "
          "the cloud: highpass 100 Hz → −2 dB @ 300 Hz (1 oct) → +3 dB @ 3 kHz (1.5 oct). Local and "
          "non-destructive: it bakes in the background like denoise, and the preview updates when ready. This is "
          "what the \"базова чистка аудіо\" button or request means: use it for that, paired with "
          "set_output_loudness targetLUFS=-14, the loudness step of the reference chain. It contains no noise "
          "suppression: enable denoise_audio only when the user separately asked to remove noise — the EQ then "
          "bakes on top of the denoised audio automatically. Music and SFX clips are not speech; don't process them "
          "with it. enabled:false removes it. Undoable.",
          "Self-gating: (1) clips that already have radio voice enabled are left untouched (the effect never "
          "stacks; re-applying changes nothing); (2) sources whose provenance tag says the file already carries "
          "radio-processed audio (a Tremvalo cloud render or a re-imported export) are refused, because a second "
          "pass would double the EQ. A skip is reported in notes and is final: relay the reason and do not retry. "
          "force:true bypasses gate (2) only when the user explicitly insists after hearing the warning.",
      }),
      objectSchema(
          props({
              {"clipIds", arrayOf("string", "Audio clip ids from get_timeline (speech clips only).")},
              {"enabled", boolean("Default true. false removes the radio voice effect from the clips.")},
              {"force", boolean("Bypass the already-processed gate. ONLY after the user explicitly insists in "
                                "response to the gate's warning — never on your own initiative.")},
          }),
          {"clipIds"})));

  // Each stage is set on its own, and leaving a parameter out keeps that stage as it is, so
  // passing only deesser does not switch the compressor off; enabled:false removes both. The
  // compressor figures fit a straight line over the 0–1 range: at 0.5 the threshold is −16 − 0.5 ×
  // 10 = −21 dB and the ratio 1.6 + 0.5 × 2 = 2.6, the values quoted in the parameter text. Change
  // the range and the midpoint together. The order of calls does not matter, because the bake
  // applies its stages in a fixed order ending in the peak limiter.
  out.push_back(tool(
      ToolName::voiceDynamics,
      paragraphs({
          "De-esser and speech compressor for SPEECH clips — the dynamics stages of the podcast voice chain. "
          "deesser (0–1) tames sibilance in the 5.5–9 kHz band with up to about 14 dB of reduction; compressor "
          "(0–1) is a soft-knee speech compressor with a threshold from −16 to −26 dB, a ratio from 1.6 to 3.6 and "
          "automatic make-up gain. Both bake in the background as one chain in a fixed order: denoise → de-esser → "
          "compressor → radio EQ → peak limiter; combine freely with denoise_audio and radio_voice. Only on the "
          "user's explicit request (\"деесер\", \"прибери свистячі\", \"компресія\", \"вирівняй динаміку голосу\", "
          "\"подкаст-звук\").",
          "The full podcast chain is voice_dynamics (deesser + compressor) + radio_voice + set_output_loudness (−16 "
          "for podcasts, −14 for YouTube), whose master limiter is the true-peak ceiling at −1.5 dBTP. Removing "
          "echo or reverberation (\"Прибери ехо/реверберацію\") is denoise_audio's job only where its speech model "
          "is installed, which also removes room reverb; its spectral fallback does not, so say so. Self-gating: re-applying the same settings does nothing; sources whose provenance "
          "says dynamics are already baked in (deep-cleaned or levelled renders) are refused, because double "
          "compression makes voices pump. A skip is final: relay the reason and do not retry; force:true only when "
          "the user explicitly insists. enabled:false removes both stages. Undoable.",
      }),
      objectSchema(
          props({
              {"clipIds", arrayOf("string", "Audio clip ids from get_timeline (speech clips only — never "
                                            "music/SFX).")},
              {"deesser", number("0–1. Sibilance reduction depth; 0.5 is a good podcast default. Omit to leave the "
                                 "de-esser untouched.")},
              {"compressor", number("0–1. Compression amount; 0.5 ≈ threshold −21 dB, ratio 2.6:1 with "
                                    "auto-makeup. Omit to leave the compressor untouched.")},
              {"enabled", boolean("Default true. false removes both dynamics stages from the clips.")},
              {"force", boolean("Bypass the already-processed gate. ONLY after the user explicitly insists — never "
                                "on your own initiative.")},
          }),
          {"clipIds"})));

  // This is a whole pass rather than a stage: it replaces the voice settings of the clips and
  // bakes again from the raw source, so manual stage calls in the same pass would be overwritten
  // or would disturb its measured choice. verify decides when the call returns. With true it waits
  // for the bake and makes one correction at most, which bounds the run but can take minutes; with
  // false it returns once the settings are applied, without after metrics. Omitting clipIds takes
  // in music and effects too, so a mixed timeline needs the voice clips listed.
  out.push_back(tool(
      ToolName::autoEnhanceVoice,
      paragraphs({
          "ADAPTIVE one-call voice mastering — the «ідеальний звук» skill. It measures the raw source (noise floor, "
          "loudness range, sibilance band, LUFS and peak), decides which chain stages this recording needs and at "
          "what strengths (denoise blend, de-esser, compressor), always adds the branded radio EQ, and sets the "
          "output loudness to the −14 LUFS brand reference. It replaces the clips' current voice-chain settings and "
          "never stacks on top; processing is non-destructive and always re-bakes from the raw source. With "
          "verify:true (the default) it waits for the bake, re-measures the baked file and applies at most one "
          "bounded correction, returning before/after metrics — like an export, this takes minutes on long "
          "sources.",
          "Sources that already carry baked-in processing (by their provenance tag) are refused, because such a "
          "file holds no raw audio: ask the user for the unprocessed source file. force:true only if the user "
          "insists; the radio EQ still cannot double (it is passed through). Use it when the user asks in their own "
          "words for automatic, perfect or adaptive sound: \"ідеальний звук\", \"авто-обробка звуку\", \"зроби "
          "студійний звук сам\", \"підготуй звук під наш фірмовий\". Don't combine it with manual denoise_audio, "
          "radio_voice or voice_dynamics calls in the same pass — this tool is the whole pass. Speech clips only: "
          "when the timeline also has music or SFX, pass the voice clips' clipIds explicitly.",
      }),
      objectSchema(props({
          {"clipIds", arrayOf("string", "Audio clips to master (speech only). Omit for every audio clip of the "
                                        "active timeline — safe only when it has no music or SFX.")},
          {"verify", boolean("Default true: wait for the bake, measure the result and correct once when the metrics "
                             "miss their targets. false applies the settings and returns at once while the bake "
                             "continues in the background.")},
          {"force", boolean("Process sources whose provenance says they are already processed. ONLY after the user "
                            "explicitly insists.")},
      }))));

  return out;
}

}  // namespace tremvalo::catalog
