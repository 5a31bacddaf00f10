// Test support library (stand-in fixture and helpers).
namespace ortanvel::testing {}
