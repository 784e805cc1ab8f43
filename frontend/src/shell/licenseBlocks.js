// The licence agreement's Markdown-like text as blocks: title, heading, list, paragraph.
export function licenseBlocks(source) {
  const text = String(source ?? '').replace(/\r\n/g, '\n');
  const blocks = [];
  for (const raw of text.split(/\n{2,}/)) {
    const lines = raw
      .split('\n')
      .map((l) => l.trim())
      .filter((l) => l !== '');
    if (lines.length === 0) continue;
    if (lines.every((l) => l.startsWith('- '))) {
      blocks.push({ kind: 'list', items: lines.map((l) => l.slice(2).trim()) });
    } else if (lines[0].startsWith('## ')) {
      blocks.push({ kind: 'heading', text: lines[0].slice(3).trim() });
    } else if (lines[0].startsWith('# ')) {
      blocks.push({ kind: 'title', text: lines[0].slice(2).trim() });
    } else {
      blocks.push({ kind: 'paragraph', text: lines.join(' ') });
    }
  }
  return blocks;
}
