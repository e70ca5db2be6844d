// The home of the data-aware platform classes, which stand on both platform/ui and
// platform/db; each class comes with the control that first needs it, in a unit of its own.
namespace vcl {
}  // namespace vcl
