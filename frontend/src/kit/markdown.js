// Markdown to HTML for notes and release notes: markdown-it's default rules (tables and
// strikethrough included) with raw HTML shown as text, bare addresses made into links and
// no typographic replacements. Only inline pictures (data:image/png, gif, jpeg, jpg or webp)
// are shown as images; any other image becomes a link to its source, so a note never loads
// anything from elsewhere.
import MarkdownIt from 'markdown-it';

const INLINE_IMAGE = /^data:image\/(png|gif|jpeg|jpg|webp);/i;

export function createMarkdown() {
  const md = new MarkdownIt('default', { html: false, linkify: true, typographer: false });
  const image = md.renderer.rules.image;
  md.renderer.rules.image = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const src = token.attrGet('src') ?? '';
    const alt = self.renderInlineAsText(token.children ?? [], options, env);
    if (INLINE_IMAGE.test(src)) return image(tokens, idx, options, env, self);
    const escape = md.utils.escapeHtml;
    return `<a href="${escape(src)}">${escape(alt || src)}</a>`;
  };
  return md;
}

let shared = null;
export function renderMarkdown(source) {
  shared ??= createMarkdown();
  return shared.render(typeof source === 'string' ? source : '');
}
