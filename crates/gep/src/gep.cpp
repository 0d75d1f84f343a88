// Anchor of the gep library; its adapters live in adapters/.
namespace gep {}
