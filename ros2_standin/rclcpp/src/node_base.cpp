// Node identity, callback groups, and the naming rules: validation, expansion of "~" and relative names, and
// remapping.
#include <algorithm>
#include <functional>
#include <cctype>
#include <string>

#include "rclcpp/exceptions.hpp"
#include "rclcpp/node_interfaces/node_base.hpp"

namespace rclcpp
{
namespace node_interfaces
{

namespace
{

// Casts to unsigned char before calling isalnum, because passing a negative char value to isalnum
// is undefined behaviour.
bool is_name_char(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Checks run in order: empty, then each character, then a leading digit. "a-b" fails at index 1 on
// the character check. "2d" passes the character check and then fails at index 0.
void validate_node_name(const std::string & name)
{
  if (name.empty()) {
    throw exceptions::InvalidNodeNameError(name.c_str(), "node name must not be empty", 0);
  }
  for (size_t i = 0; i < name.size(); ++i) {
    if (!is_name_char(name[i])) {
      throw exceptions::InvalidNodeNameError(name.c_str(),
              "node name must not contain characters other than alphanumerics or '_'", i);
    }
  }
  if (std::isdigit(static_cast<unsigned char>(name[0]))) {
    throw exceptions::InvalidNodeNameError(name.c_str(), "node name must not start with a number", 0);
  }
}

// Expects an already absolute namespace; the NodeBase constructor adds the leading '/'. The root
// "/" alone is valid because the trailing-slash check needs more than one character.
void validate_namespace(const std::string & ns)
{
  if (ns.empty() || ns[0] != '/') {
    throw exceptions::InvalidNamespaceError(ns.c_str(), "namespace must be absolute", 0);
  }
  if (ns.size() > 1 && ns.back() == '/') {
    throw exceptions::InvalidNamespaceError(ns.c_str(), "namespace must not end with a forward slash",
            ns.size() - 1);
  }
  for (size_t i = 0; i < ns.size(); ++i) {
    char c = ns[i];
    if (c == '/') {
      // For "/a//b" the repeated slash is found at i = 2 and reported at index 3, the second
      // slash.
      if (i + 1 < ns.size() && ns[i + 1] == '/') {
        throw exceptions::InvalidNamespaceError(ns.c_str(),
                "namespace must not contain repeated forward slashes", i + 1);
      }
      if (i + 1 < ns.size() && std::isdigit(static_cast<unsigned char>(ns[i + 1]))) {
        throw exceptions::InvalidNamespaceError(ns.c_str(),
                "namespace must not have a token that starts with a number", i + 1);
      }
    } else if (!is_name_char(c)) {
      throw exceptions::InvalidNamespaceError(ns.c_str(),
              "namespace must not contain characters other than alphanumerics, '_', or '/'", i);
    }
  }
}

// A fully qualified topic or service name: "/" then tokens of alphanumerics and '_' not starting with a digit.
void validate_full_name(const std::string & original, const std::string & name, bool is_service)
{
  // Picks the exception type by is_service and always reports the name as the caller wrote it, not
  // the expanded form. Both exception types are thrown from inside the lambda, so fail() never
  // returns.
  auto fail = [&](const char * msg, size_t index) {
      if (is_service) {
        throw exceptions::InvalidServiceNameError(original.c_str(), msg, index);
      }
      throw exceptions::InvalidTopicNameError(original.c_str(), msg, index);
    };
  // The lone root "/" is let through; any longer name ending in '/' is rejected, with its index
  // counted in the original name.
  if (name.size() > 1 && name.back() == '/') {
    fail("name must not end with a forward slash", original.size() - 1);
  }
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c == '/') {
      if (i + 1 < name.size() && name[i + 1] == '/') {
        fail("name must not contain repeated forward slashes", 0);
      }
      if (i + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1]))) {
        fail("name must not have a token that starts with a number", 0);
      }
    } else if (!is_name_char(c)) {
      // Any '~', '{' or '}' still present after expansion fails here, so "a~b" or "{x}" are
      // rejected even though the message lists those characters.
      fail("name must not contain characters other than alphanumerics, '_', '~', '{', or '}'", 0);
    }
  }
}

// Avoids a doubled slash under the root namespace: ("/", "x") gives "/x", while ("/a", "x") gives
// "/a/x".
std::string join_ns(const std::string & ns, const std::string & rest)
{
  return ns == "/" ? "/" + rest : ns + "/" + rest;
}

// Expands "~", "~/x", "x" and "/x" for a node.
std::string expand(const std::string & name, const std::string & node_name, const std::string & ns,
  bool is_service)
{
  if (name.empty()) {
    if (is_service) {
      throw exceptions::InvalidServiceNameError(name.c_str(), "name must not be empty", 0);
    }
    throw exceptions::InvalidTopicNameError(name.c_str(), "name must not be empty", 0);
  }
  std::string expanded;
  // With namespace "/a" and node "n", "~" becomes "/a/n".
  if (name == "~") {
    expanded = join_ns(ns, node_name);
  } else if (name.rfind("~/", 0) == 0) {
    // substr(1) keeps the slash after '~', so "~/x" with namespace "/a" and node "n" becomes
    // "/a/n" + "/x", that is "/a/n/x".
    expanded = join_ns(ns, node_name) + name.substr(1);
  } else if (name[0] == '/') {
    expanded = name;
  } else {
    // Relative names are placed under the namespace: "x" in "/a" becomes "/a/x".
    expanded = join_ns(ns, name);
  }
  // Validation runs on the expanded name, so rules about repeated slashes and leading digits also
  // apply to the node and namespace parts added by expansion.
  validate_full_name(name, expanded, is_service);
  return expanded;
}

// The last rule that applies, node-specific or not: the node's own arguments first, then the global ones.
const detail::RemapRule * find_rule(const std::vector<const detail::Arguments *> & sources,
  detail::RemapRule::Kind kind, const std::string & node_name,
  const std::function<bool(const detail::RemapRule &)> & matches)
{
  // Sources are searched in the order given, and a later source is consulted only when an earlier
  // one has no match. Within one source the earliest matching rule in the list wins, so a later
  // duplicate rule is ignored.
  for (const detail::Arguments * args : sources) {
    const detail::RemapRule * found = nullptr;
    for (const auto & rule : args->remaps) {
      // A rule with an empty node field applies to every node; otherwise it must name exactly the
      // node_name passed in.
      if (rule.kind == kind && (rule.node.empty() || rule.node == node_name) && matches(rule)) {
        if (found == nullptr) {
          found = &rule;  // rcl takes the first matching rule
        }
      }
    }
    if (found != nullptr) {
      return found;
    }
  }
  return nullptr;
}

}  // namespace

NodeBase::NodeBase(const std::string & node_name, const std::string & node_namespace,
  rclcpp::Context::SharedPtr context, const detail::Arguments & local_arguments, bool use_global_arguments,
  bool use_intra_process_default, bool enable_topic_statistics_default)
: context_(context), local_arguments_(local_arguments), use_global_arguments_(use_global_arguments),
  use_intra_process_default_(use_intra_process_default),
  enable_topic_statistics_default_(enable_topic_statistics_default)
{
  // Checked first, so an invalid context is reported before any naming error.
  if (!context_->is_valid()) {
    throw std::runtime_error("context is not valid: call rclcpp::init first");
  }
  validate_node_name(node_name);
  // An empty namespace becomes "/" and a relative one such as "ns" becomes "/ns" before
  // validation.
  std::string ns = node_namespace;
  if (ns.empty()) {
    ns = "/";
  } else if (ns[0] != '/') {
    ns = "/" + ns;
  }
  validate_namespace(ns);
  // The node's own arguments always come first. Global arguments from the context are added only
  // when use_global_arguments is set, so local rules shadow global ones.
  std::vector<const detail::Arguments *> sources{&local_arguments_};
  if (use_global_arguments_) {
    sources.push_back(&context_->get_global_arguments());
  }
  auto any = [](const detail::RemapRule &) {return true;};
  name_ = node_name;
  // The lookup uses the name as constructed, and the remapped result has to pass the same
  // node-name validation.
  if (auto rule = find_rule(sources, detail::RemapRule::Kind::NodeName, node_name, any)) {
    name_ = rule->to;
    validate_node_name(name_);
  }
  namespace_ = ns;
  // Namespace rules are also matched against the original node_name, not the remapped name_. A
  // relative target such as "x" becomes "/x" before validation.
  if (auto rule = find_rule(sources, detail::RemapRule::Kind::Namespace, node_name, any)) {
    namespace_ = rule->to[0] == '/' ? rule->to : "/" + rule->to;
    validate_namespace(namespace_);
  }
  // Joined with join_ns, so under the root namespace node "n" gets "/n", not "//n".
  fqn_ = join_ns(namespace_, name_);
  // Every node starts with one mutually exclusive default group. default_callback_group_ keeps
  // that group alive; callback_groups_ is read through lock(), so the list only observes its
  // groups.
  default_callback_group_ = std::make_shared<CallbackGroup>(CallbackGroupType::MutuallyExclusive);
  callback_groups_.push_back(default_callback_group_);
}

NodeBase::~NodeBase() = default;

const char * NodeBase::get_name() const {return name_.c_str();}
const char * NodeBase::get_namespace() const {return namespace_.c_str();}
const char * NodeBase::get_fully_qualified_name() const {return fqn_.c_str();}
rclcpp::Context::SharedPtr NodeBase::get_context() {return context_;}

rclcpp::CallbackGroup::SharedPtr NodeBase::create_callback_group(rclcpp::CallbackGroupType group_type,
  bool automatically_add_to_executor_with_node)
{
  auto group = std::make_shared<CallbackGroup>(group_type, automatically_add_to_executor_with_node);
  // The group is created before the lock is taken, and only the list insertion is done under the
  // mutex.
  std::lock_guard<std::mutex> lock(groups_mutex_);
  callback_groups_.push_back(group);
  return group;
}

rclcpp::CallbackGroup::SharedPtr NodeBase::get_default_callback_group() {return default_callback_group_;}

bool NodeBase::callback_group_in_node(rclcpp::CallbackGroup::SharedPtr group)
{
  std::lock_guard<std::mutex> lock(groups_mutex_);
  for (const auto & weak : callback_groups_) {
    // Entries whose group has expired lock to null and never equal a live group.
    if (weak.lock() == group) {
      return true;
    }
  }
  return false;
}

void NodeBase::for_each_callback_group(const CallbackGroupFunction & func)
{
  // Live groups are copied under the lock and func is called only after the lock is released. This
  // lets func call create_callback_group or callback_group_in_node without deadlocking on the
  // non-recursive groups_mutex_, and the copied shared pointers keep each group alive while func
  // runs.
  std::vector<rclcpp::CallbackGroup::SharedPtr> groups;
  {
    std::lock_guard<std::mutex> lock(groups_mutex_);
    for (const auto & weak : callback_groups_) {
      if (auto group = weak.lock()) {
        groups.push_back(group);
      }
    }
  }
  for (const auto & group : groups) {
    func(group);
  }
}

std::atomic_bool & NodeBase::get_associated_with_executor_atomic() {return associated_with_executor_;}
bool NodeBase::get_use_intra_process_default() const {return use_intra_process_default_;}
bool NodeBase::get_enable_topic_statistics_default() const {return enable_topic_statistics_default_;}
const detail::Arguments & NodeBase::get_local_arguments() const {return local_arguments_;}
bool NodeBase::get_use_global_arguments() const {return use_global_arguments_;}

std::string NodeBase::resolve_topic_or_service_name(const std::string & name, bool is_service,
  bool only_expand) const
{
  // Expansion uses the remapped name_ and namespace_, so "~" follows any node remap.
  std::string expanded = expand(name, name_, namespace_, is_service);
  if (only_expand) {
    return expanded;
  }
  // Uses the same source order as the constructor: local arguments, then global ones when enabled.
  std::vector<const detail::Arguments *> sources{&local_arguments_};
  if (use_global_arguments_) {
    sources.push_back(&context_->get_global_arguments());
  }
  // A rule matches when its from side, expanded for this node, equals the expanded name. For
  // example, from "chatter" in namespace "/a" expands to "/a/chatter" and matches a request for
  // "/a/chatter".
  const detail::RemapRule * rule = find_rule(sources, detail::RemapRule::Kind::Name, name_,
      [&](const detail::RemapRule & r) {
        try {
          return expand(r.from, name_, namespace_, is_service) == expanded;
        } catch (const std::exception &) {
          return false;
        }
      });
  if (rule != nullptr) {
    // The target is expanded for this node too, so a relative to side lands in the node's
    // namespace. An invalid target throws here.
    return expand(rule->to, name_, namespace_, is_service);
  }
  return expanded;
}

}  // namespace node_interfaces
}  // namespace rclcpp
