// Placeholder until the stand-in lands.
namespace standin {}
