// What the stand-in modules saw, for the test that carries them.
#pragma once

#include <cstdint>
#include <vector>

#define DOUBLE_API extern "C" __attribute__((visibility("default")))

struct PluginCalls {
  int setterCalls = 0;
  uint32_t id = 0, reserved = 0, size = 0, value = 0;
  int applyCalls = 0;
  void* request = nullptr;
  void* block = nullptr;
  // Called with the request and block while the apply entry runs, when set; the entry then answers what
  // it returns instead of its own answer.
  uint32_t (*onApply)(void* request, void* block, void* context) = nullptr;
  void* onApplyContext = nullptr;
  // Plug-in M's release entry: how often it ran and the last block it was handed.
  int freeCalls = 0;
  void* freed = nullptr;
};

struct ModelParamCalls {
  int initialised = 0, terminated = 0;
  int queries = 0;
  std::vector<uint8_t> request;  // the last request, all 1072 bytes
  uint32_t answer = 0;           // what the next query answers; 0 fills the record
  // When set, a filled YNR1 record also carries this setup level (its 32-bit word at byte 608).
  bool writesSetupLevel = false;
  int32_t setupLevel = 0;
};

DOUBLE_API PluginCalls* DoublePluginM();
DOUBLE_API PluginCalls* DoublePluginW();
DOUBLE_API PluginCalls* DoublePluginD();
DOUBLE_API PluginCalls* DoublePluginQ();
DOUBLE_API ModelParamCalls* DoubleModelParam();

// Each apply entry answers this plus the letter, so a test can tell them apart.
constexpr uint32_t kDoubleApplyAnswer = 1000;
// What the model-parameter double writes into every byte of a record it fills.
constexpr uint8_t kDoubleRecordByte = 0x5A;
