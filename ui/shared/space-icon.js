// A workspace's badge. Its icon member is either an icon name ("i:house",
// "i:briefcase") or a short text of the user's own (an emoji, two letters).
// Named icons are drawn from the workspace set of icons.js; a name we do not
// draw falls back to the workspace name's first letter, so an icon name is
// never shown as text.
import {SPACE_ICONS, svgIcon} from './icons.js';

// What the badge shows: {name} of a drawn icon, or {text}.
export function spaceBadge(icon, spaceName) {
  const value = typeof icon === 'string' ? icon.trim() : '';
  const named = /^i:([a-z-]+)$/.exec(value);
  if (named && Object.prototype.hasOwnProperty.call(SPACE_ICONS, named[1])) return {name: named[1]};
  if (value && !value.startsWith('i:')) return {text: value};
  return {text: (String(spaceName || '').trim()[0] || '•').toUpperCase()};
}

// Fills `node` with the badge of a workspace.
export function renderSpaceBadge(node, icon, spaceName) {
  const badge = spaceBadge(icon, spaceName);
  node.replaceChildren(badge.name ? svgIcon(badge.name) : document.createTextNode(badge.text));
  return node;
}
